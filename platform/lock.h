// A named lock that admits its owning thread again and that only the calling
// user's processes share. Windows: a named mutex without a namespace prefix,
// which lives in the caller's session. POSIX: flock on a lock file in a folder
// private to the user (see lock_posix.cpp) plus an in-process layer that
// counts each thread's holds.
#ifndef TOLVAR_PLATFORM_LOCK_H
#define TOLVAR_PLATFORM_LOCK_H

#include <string>

#include "TolvarTypes.h"

typedef void* TsLockHandle;

// Creates or opens the named lock and waits without time-out. Returns the hold
// (never null when taken), or null when the lock could neither be created nor
// taken. A previous owner that died holding it counts as released.
TsLockHandle TsNamedLockAcquire(const char* name);

// Gives back one hold taken by TsNamedLockAcquire on this thread.
void TsNamedLockRelease(TsLockHandle hold);

// Why this thread's last TsNamedLockAcquire that answered null failed: the
// place and the system's reason ("" when none failed).
const char* TsNamedLockLastFailure();

// Readies the lock of that name as a hold would (folders made, owner, mode
// and links checked) without taking it. TRUE with where it lives in *path
// (POSIX: the lock file; Windows: the mutex name); FALSE with the reason in
// *why. Either pointer may be null.
BOOL TsNamedLockLocate(const char* name, std::string* path, std::string* why);

#endif
