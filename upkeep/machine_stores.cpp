// The installer's step: the machine-wide stores made as the first reads of
// a fresh installation would make them.
#include "TolvarSettings.h"
#include "files.h"
#include "settings/settings_lock.h"
#include "upkeep/upkeep_access.h"

namespace {
bool IsFile(const char* path) {
    BOOL folder = FALSE;
    return TsFindFirst(path, &folder) && !folder;
}
}  // namespace

// The master file as a first read would rebuild it, then the IT fill of a
// first IT read, under one hold of the lock.
BOOL TsUpkeepAccess::PrepareMachineStores(CTolvarSettings& settings, BOOL* pbMasterWritten) {
    if (pbMasterWritten) *pbMasterWritten = FALSE;
    const char* master = settings.m_szMasterSettingsPath;
    const char* it = settings.m_szItSettingsPath;
    if (master[0] == '\0' || it[0] == '\0') return FALSE;
    CSettingsLock lock;
    // Neither file is made without the lock beside it.
    if (!TsSettingsLockAllowsWrite(master) || !TsSettingsLockAllowsWrite(it)) return FALSE;
    if (!IsFile(master)) {
        if (!settings.CreateDefaultSettings() || !IsFile(master)) return FALSE;
        if (pbMasterWritten) *pbMasterWritten = TRUE;
    }
    settings.CreateDefaultItSettings();
    return IsFile(it) ? TRUE : FALSE;
}

BOOL TsPrepareMachineStores(CTolvarSettings& settings, BOOL* pbMasterWritten) {
    return TsUpkeepAccess::PrepareMachineStores(settings, pbMasterWritten);
}
