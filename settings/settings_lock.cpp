#include "settings_lock.h"

#include "TolvarSettings.h"
#include "broadcast.h"

UINT g_uSettingChangedMsg = TsRegisterBroadcastMessage(TS_SETTING_CHANGED_MSG_NAME);

CSettingsLock::CSettingsLock() : m_hMutex(TsNamedLockAcquire(TS_SETTINGS_LOCK_NAME)) {}

CSettingsLock::~CSettingsLock() { Unlock(); }

void CSettingsLock::Unlock() {
    if (m_hMutex) {
        TsNamedLockRelease(m_hMutex);
        m_hMutex = nullptr;
    }
}

namespace {
thread_local BOOL g_bLastPosted = FALSE;
}

void TsPostSettingChanged(DWORD wParam, DWORD lParam) {
    g_bLastPosted = TsPostBroadcast(g_uSettingChangedMsg, wParam, lParam);
}

BOOL TsLastChangeAnnounced() { return g_bLastPosted; }
