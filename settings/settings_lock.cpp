#include "settings_lock.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "TolvarSettings.h"
#include "broadcast.h"
#include "files.h"
#include "ini_engine.h"
#include "pathsep.h"
#include "trace.h"

UINT g_uSettingChangedMsg = TsRegisterBroadcastMessage(TS_SETTING_CHANGED_MSG_NAME);

namespace {

const DWORD kReportLevel = 65;
const DWORD kReportCode = 0x80046222;

// Set while holds (or the covers of writes) fail, so a lock that stays out
// of reach is reported once per spell rather than at every access.
std::atomic<bool> g_abFailing{false};

void Report(const std::string& text) { EvTraceString(0, kReportLevel, kReportCode, text.c_str(), 0, 0, 0); }

TsLockHandle TakeOrReport() {
    TsLockHandle hold = TsNamedLockAcquire(TS_SETTINGS_LOCK_NAME);
    if (hold) {
        g_abFailing.store(false);
    } else if (!g_abFailing.exchange(true)) {
        Report(std::string("Settings lock " TS_SETTINGS_LOCK_NAME " could not be taken (") + TsNamedLockLastFailure() +
               "). Stores are read without it, and none is written!");
    }
    return hold;
}

// Why this thread's last store write was refused for its lock.
thread_local std::string t_strRefusal;

// The folders whose stores were last used without their lock, each told once
// until a hold takes that lock again.
std::mutex g_mtxUnlocked;
std::set<std::string> g_setUnlocked;

std::string FolderOf(const char* file) {
    const std::string path = file;
    const size_t separator = TsFindLastSeparator(path, TS_PATH_SEP_STR);
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace

void TsSettingsLockAddStore(const char* szFile, bool bOwnFolder) {
    if (!szFile || !*szFile) return;
    const std::string folder = FolderOf(szFile);
    if (!folder.empty()) TsNamedLockAddFolder(TS_SETTINGS_LOCK_NAME, folder, bOwnFolder);
}

BOOL TsSettingsLockAllowsWrite(const char* szFile) {
    t_strRefusal.clear();
    // No path names no store: that write fails on its own.
    if (!szFile || !*szFile) return TRUE;
    std::string why;
    if (TsNamedLockCover(TS_SETTINGS_LOCK_NAME, szFile, true, &why) != TS_LOCK_COVER_FAILED) return TRUE;
    t_strRefusal = "the settings lock cannot be taken (" + why + ")";
    if (!g_abFailing.exchange(true)) {
        Report(std::string("Settings lock " TS_SETTINGS_LOCK_NAME " could not be taken (") + why + "). " +
               (szFile ? szFile : "") + " was not written!");
    }
    return FALSE;
}

const char* TsSettingsLockRefusal() { return t_strRefusal.c_str(); }

void TsSettingsLockNoteUse(const char* szFile) {
    if (!szFile || !*szFile) return;
    std::string why;
    const TsLockCover cover = TsNamedLockCover(TS_SETTINGS_LOCK_NAME, szFile, false, &why);
    const std::string folder = FolderOf(szFile);
    std::lock_guard<std::mutex> guard(g_mtxUnlocked);
    if (cover == TS_LOCK_COVER_HELD) {
        g_setUnlocked.erase(folder);
        return;
    }
    // A hold that failed was told already; a folder that does not exist
    // holds nothing to read.
    if (cover == TS_LOCK_COVER_FAILED && g_abFailing.load()) return;
    if (why.empty() || !g_setUnlocked.insert(folder).second) return;
    Report(std::string("Settings store ") + szFile + " is outside the settings lock: " + why +
           ". It is read as it stands, and this process writes and repairs nothing there.");
}

CSettingsLock::CSettingsLock() : m_hMutex(TakeOrReport()) {}

BOOL TsSettingsLockReady(char* szWhy, DWORD dwSize) {
    std::string why;
    if (TsNamedLockLocate(TS_SETTINGS_LOCK_NAME, nullptr, &why)) return TRUE;
    TsIniCopyOut(why, szWhy, dwSize);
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
thread_local BOOL t_bLastPosted = FALSE;
}

void TsPostSettingChanged(DWORD wParam, DWORD lParam) {
    t_bLastPosted = TsPostBroadcast(g_uSettingChangedMsg, wParam, lParam);
    if (t_bLastPosted) TsWatchersNoteOwnChange(wParam);
}

BOOL TsLastChangeAnnounced() { return t_bLastPosted; }
