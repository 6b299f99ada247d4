// A named lock that admits its owning thread again. Windows: a named mutex
// without a namespace prefix, which lives in the caller's session. POSIX: an
// in-process layer that counts each thread's holds, plus an flock on a lock
// file of that name in each folder registered for the name: the folders of
// the stores it guards (see lock_posix.cpp).
#ifndef TOLVAR_PLATFORM_LOCK_H
#define TOLVAR_PLATFORM_LOCK_H

#include <string>
#include <vector>

#include "TolvarTypes.h"

typedef void* TsLockHandle;

// Takes one hold of the lock, waiting without time-out. Returns the hold
// (never null when taken), or null when it could not be taken: POSIX, when
// the lock file of a registered folder that this process would have to lock
// cannot be opened or is not the folder owner's plain file; nothing is held
// then. A previous owner that died holding it counts as released.
TsLockHandle TsNamedLockAcquire(const char* name);

// Gives back one hold taken by TsNamedLockAcquire on this thread.
void TsNamedLockRelease(TsLockHandle hold);

// Why this thread's last hold or cover that failed did so: the place and the
// system's reason ("" when none failed since its last outermost hold).
const char* TsNamedLockLastFailure();

// POSIX: registers the folder of a store the lock of that name guards, so
// every outermost hold from now on takes the lock file "<folder>/<name>" as
// well. Registering while this thread holds the name takes it at once as
// TsNamedLockCover does. makeWhenMissing: the folder is one the process
// makes for itself (the per-user store's), made 0700 when a cover needs it.
// Windows: does nothing.
void TsNamedLockAddFolder(const char* name, const std::string& folder, bool makeWhenMissing);

enum TsLockCover {
    TS_LOCK_COVER_HELD,        // the lock file of the file's folder is held by this thread
    TS_LOCK_COVER_NOT_NEEDED,  // this process cannot write that folder (or does not trust it): no lock there
    TS_LOCK_COVER_FAILED,      // no hold, or the lock of that folder could not be taken
};

// Whether this thread's hold of name covers a store file: its folder's lock
// is held, taken now when the folder was not part of the hold yet (registered
// meanwhile, or missing when the hold began; the folder is registered here
// when it was not). Taken with waiting only when its lock file sorts after
// every one the thread holds, otherwise only when free at once, so that two
// processes never wait on each other. A write may make a missing folder
// registered with makeWhenMissing; a read makes nothing. *why (may be null)
// tells why the answer is not HELD (empty for a folder that does not exist).
// Windows: HELD when this thread holds the name.
TsLockCover TsNamedLockCover(const char* name, const char* file, bool write, std::string* why);

// A replace's sync of its folder (the fsync that makes its rename durable)
// may wait until the lock is given back, so that the next writer does not
// wait for a disk flush only this write needs; it waits only where the writer
// hears how it went. While this thread has a deferral open, a replace asks
// TsNamedLockDeferFolderSync right after its rename: when this thread's hold
// has the lock file of that folder, the sync is taken over (true), and the
// folder is synced once, however many replaces were made there, right after
// the thread's outermost hold is given back. TsNamedLockCloseDeferral syncs
// what is still taken over (a hold nested in one still held) and tells
// whether every sync taken over since the deferral was opened succeeded:
// FALSE, errno the cause of the first that failed, when one did not.
// Deferrals nest. Windows: nothing is taken over (false; TRUE).
void TsNamedLockOpenDeferral();
BOOL TsNamedLockCloseDeferral();
bool TsNamedLockDeferFolderSync(const std::string& folder);

// Whether a store read must hold the lock to see a whole store, so that the
// settings object reads first and takes the lock only to repair when not.
// POSIX: false. A store is only ever replaced whole by a rename, never
// written in place, so a reader that opens the path gets the old file or the
// new one, whole, whoever holds the lock; holding it would only make the
// reader wait for a writer's fsync. Windows: true. The stores are read by
// the system's profile functions, and what they make of a file renamed over
// while they read it, or a rename over a file they hold open, is the
// system's affair: reads keep the mutex, as writes do.
bool TsNamedLockGuardsReads();

// Readies the lock files of that name as a hold would (opened, created when
// missing, owner, mode and links checked) without taking them. TRUE with
// their paths in *paths (POSIX: the lock files this process would take;
// Windows: the mutex name); FALSE with the first reason in *why. Either
// pointer may be null.
BOOL TsNamedLockLocate(const char* name, std::vector<std::string>* paths, std::string* why);

#endif
