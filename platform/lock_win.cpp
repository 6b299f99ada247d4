// The named lock is a Windows named mutex: the kernel already makes it
// re-entrant for its owning thread and frees it when the owner dies. Every
// hold opens its own handle and closes it again, so no handle outlives a hold.
#include <windows.h>

#include "lock.h"

TsLockHandle TsNamedLockAcquire(const char* name) {
    if (!name) return nullptr;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex) return nullptr;
    const DWORD wait = WaitForSingleObject(mutex, INFINITE);
    // An owner that ended without giving the mutex back hands it over to us.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return mutex;
    CloseHandle(mutex);
    return nullptr;
}

void TsNamedLockRelease(TsLockHandle hold) {
    if (!hold) return;
    ReleaseMutex(static_cast<HANDLE>(hold));
    CloseHandle(static_cast<HANDLE>(hold));
}
