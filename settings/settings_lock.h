// The suite-wide settings lock and the change broadcast.
#ifndef TOLVAR_SETTINGS_SETTINGS_LOCK_H
#define TOLVAR_SETTINGS_SETTINGS_LOCK_H

#include "TolvarTypes.h"
#include "lock.h"

#define TS_SETTINGS_LOCK_NAME "QUENZA_SETTINGS_LOCK"
#define TS_SETTING_CHANGED_MSG_NAME "TOLVAR_APP_SETTING_CHANGED_BROADCAST_MSG"

// Registered once when the library is loaded; only read afterwards.
extern UINT g_uSettingChangedMsg;

// Scoped hold of the settings lock. The lock admits its owning thread again,
// so nested holds on one thread never wait; each holder gives back exactly the
// hold it took, on every way out. A lock that could not be taken is not held
// and nothing is given back for it; it is reported through the trace library
// (once while holds keep failing) and the operation goes on without it.
class CSettingsLock {
public:
    CSettingsLock();
    ~CSettingsLock();
    // Gives the hold back; a second call does nothing.
    void Unlock();
    bool IsHeld() const { return m_hMutex != nullptr; }

private:
    CSettingsLock(const CSettingsLock&);
    CSettingsLock& operator=(const CSettingsLock&);
    TsLockHandle m_hMutex;
};

// Posts the change broadcast (never waits on a receiver; failures change
// nothing) and keeps, for this thread, whether it was posted
// (TsLastChangeAnnounced).
void TsPostSettingChanged(DWORD wParam, DWORD lParam);

#endif
