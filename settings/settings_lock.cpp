#include "settings_lock.h"

#include <atomic>
#include <string>

#include "TolvarSettings.h"
#include "broadcast.h"
#include "files.h"
#include "trace.h"

UINT g_uSettingChangedMsg = TsRegisterBroadcastMessage(TS_SETTING_CHANGED_MSG_NAME);

namespace {

const DWORD kReportLevel = 65;
const DWORD kReportCode = 0x80046222;

// Set while holds fail, so a lock that stays out of reach is reported once
// per spell rather than at every access.
std::atomic<bool> g_failing{false};

TsLockHandle TakeOrReport() {
    TsLockHandle hold = TsNamedLockAcquire(TS_SETTINGS_LOCK_NAME);
    if (hold) {
        g_failing.store(false);
    } else if (!g_failing.exchange(true)) {
        const std::string text = std::string("Settings lock " TS_SETTINGS_LOCK_NAME " could not be taken (") +
                                 TsNamedLockLastFailure() + "). Settings are used without it!";
        EvTraceString(0, kReportLevel, kReportCode, text.c_str(), 0, 0, 0);
    }
    return hold;
}

}  // namespace

CSettingsLock::CSettingsLock() : m_hMutex(TakeOrReport()) {}

BOOL TsSettingsLockReady(char* szWhy, DWORD dwSize) {
    std::string why;
    if (TsNamedLockLocate(TS_SETTINGS_LOCK_NAME, nullptr, &why)) return TRUE;
    if (szWhy && dwSize > 0) {
        const size_t n = why.size() < dwSize - 1 ? why.size() : dwSize - 1;
        why.copy(szWhy, n);
        szWhy[n] = '\0';
    }
    return FALSE;
}

CSettingsLock::~CSettingsLock() { Unlock(); }

void CSettingsLock::Unlock() {
    if (m_hMutex) {
        // A write that failed under the hold leaves its reason in the
        // thread's last system error; giving the hold back keeps it there.
        const DWORD error = TsLastSystemError();
        TsNamedLockRelease(m_hMutex);
        m_hMutex = nullptr;
        TsSetLastSystemError(error);
    }
}

namespace {
thread_local BOOL g_bLastPosted = FALSE;
}

void TsPostSettingChanged(DWORD wParam, DWORD lParam) {
    g_bLastPosted = TsPostBroadcast(g_uSettingChangedMsg, wParam, lParam);
}

BOOL TsLastChangeAnnounced() { return g_bLastPosted; }
