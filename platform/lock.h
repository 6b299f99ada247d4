// A named, system-wide lock that admits its owning thread again. Windows: a
// named mutex. POSIX: flock on a lock file in the machine-wide lock folder plus
// an in-process layer that counts each thread's holds.
#ifndef TOLVAR_PLATFORM_LOCK_H
#define TOLVAR_PLATFORM_LOCK_H

typedef void* TsLockHandle;

// Creates or opens the named lock and waits without time-out. Returns the hold
// (never null when taken), or null when the lock could neither be created nor
// taken. A previous owner that died holding it counts as released.
TsLockHandle TsNamedLockAcquire(const char* name);

// Gives back one hold taken by TsNamedLockAcquire on this thread.
void TsNamedLockRelease(TsLockHandle hold);

#endif
