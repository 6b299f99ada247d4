// Construction, copying and the store paths of the settings object.
#include <string.h>

#include <string>

#include "TolvarSettings.h"
#include "files.h"
#include "locations/data_folders.h"
#include "locations/system_settings.h"
#include "pathsep.h"
#include "registry.h"
#include "settings/describe_access.h"
#include "settings/settings_lock.h"
#include "settings/store_route.h"

namespace {

// A composed path that does not fit its field is refused rather than cut: a
// cut path would name some other file, an empty one names no store at all.
void SetPath(char (&field)[260], const std::string& path) {
    if (path.size() < sizeof field) {
        memcpy(field, path.c_str(), path.size() + 1);
    } else {
        field[0] = '\0';
    }
}

// The bin folder the installation recorded. Without one (none recorded, a
// damaged hive, a value that does not fit, or no absolute folder) there is no
// master file: an empty path names no store, where "\Settings.ini" would name
// one at the top of the drive or of the file system. *read says whether the
// value could be read at all.
std::string RecordedBinDir(BOOL* read) {
    char szBinDir[260];
    memset(szBinDir, 0, sizeof szBinDir);
    *read = FALSE;
    {
        CRegApi reg;
        if (reg.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Tolvar\\Wireless\\", KEY_ALL_ACCESS) == 0) {
            *read = reg.QueryValue("BinDir", szBinDir, sizeof szBinDir) == 0 ? TRUE : FALSE;
            reg.CloseKey();
        }
    }
    if (!*read || !TsIsInstallationFolder(szBinDir)) return std::string();
    return szBinDir;
}

}  // namespace

CTolvarSettings::CTolvarSettings(IT_SETTING_LOC location, DWORD dwTraceHandle, BOOL bTraceOnce)
    : m_UserSettings(dwTraceHandle, bTraceOnce), m_dwTraceHandle(0), m_bTraceOnce(FALSE), m_ItSettingLoc(location) {
    // The location must be settled before the paths: they depend on it.
    PreparePaths();
    m_UserSettings.SetPaths(m_szUserSettingsPath, m_szMasterSettingsPath);
    // Each store's writers lock the store's own folder; the lock needs to
    // know them before the first hold.
    TsSettingsLockAddStore(m_szMasterSettingsPath, false);
    TsSettingsLockAddStore(m_szUserSettingsPath, true);
    TsSettingsLockAddStore(m_szItSettingsPath, false);
    TsSettingsLockAddStore(m_szAdSettingsPath, false);
    TsSettingsLockAddStore(m_szItToolPath, false);
    m_bTraceOnce = bTraceOnce;
    m_dwTraceHandle = dwTraceHandle;
}

CTolvarSettings::~CTolvarSettings() = default;

CTolvarSettings::CTolvarSettings(const CTolvarSettings& other) = default;

CTolvarSettings& CTolvarSettings::operator=(const CTolvarSettings& other) = default;

BOOL CTolvarSettings::PreparePaths() {
    m_szMasterSettingsPath[0] = '\0';
    m_szUserSettingsPath[0] = '\0';
    m_szItSettingsPath[0] = '\0';
    m_szAdSettingsPath[0] = '\0';
    m_szItToolPath[0] = '\0';

    BOOL bResult = FALSE;
    const std::string binDir = RecordedBinDir(&bResult);

    char szInstallDir[260];
    memset(szInstallDir, 0, sizeof szInstallDir);
    if (!GetSystemSzSetting(SETTING_INSTALL_DIR, szInstallDir, sizeof szInstallDir) ||
        !TsIsInstallationFolder(szInstallDir)) {
        szInstallDir[0] = '\0';
    }
    const std::string installDir(szInstallDir);
    // The same for the stores of the installation folder, which would
    // otherwise be relative paths into whatever the current folder is.
    auto inInstallDir = [&installDir](const char* suffix) {
        return installDir.empty() ? std::string() : installDir + suffix;
    };

    if (!binDir.empty()) SetPath(m_szMasterSettingsPath, binDir + TS_PATH_SEP_STR "Settings.ini");

    CDataFolders folders(nullptr, nullptr);
    std::string userFile;
    std::string commonItFile;
    folders.GetUserSettingsFile(userFile);
    folders.GetItSettingsFile(commonItFile);

    if (m_ItSettingLoc == IT_SETTING_LOC_IT_ADMIN) {
        SetPath(m_szItSettingsPath, inInstallDir("IT Admin" TS_PATH_SEP_STR "ItSttngs.ini"));
        SetPath(m_szAdSettingsPath, inInstallDir("IT Admin" TS_PATH_SEP_STR "AdSttngs.ini"));
    } else {
        SetPath(m_szItSettingsPath, commonItFile);
        SetPath(m_szAdSettingsPath, inInstallDir("AutoImport" TS_PATH_SEP_STR "AdSttngs.ini"));
    }
    SetPath(m_szUserSettingsPath, userFile);

    std::string toolFile;
    folders.GetItToolFile(toolFile);
    SetPath(m_szItToolPath, toolFile);
    return bResult;
}

BOOL CTolvarSettings::GetSystemSzSetting(TOLVAR_SETTING setting, char* szValue, unsigned long dwSize) {
    return TsReadSystemText(static_cast<long>(setting), szValue, dwSize);
}

// No system setting is a flag, a number or binary data: these succeed without
// reading anything and leave the caller's variable as it was.
BOOL CTolvarSettings::GetSystemBoolSetting(TOLVAR_SETTING, int*) { return TRUE; }
BOOL CTolvarSettings::GetSystemDwordSetting(TOLVAR_SETTING, unsigned long*) { return TRUE; }
BOOL CTolvarSettings::GetSystemBinarySetting(TOLVAR_SETTING, unsigned char*, unsigned long) { return TRUE; }

void TsStorePathsAccess::Copy(const CTolvarSettings& settings, TsStorePaths* out) {
    memcpy(out->master, settings.m_szMasterSettingsPath, sizeof out->master);
    memcpy(out->user, settings.m_szUserSettingsPath, sizeof out->user);
    memcpy(out->it, settings.m_szItSettingsPath, sizeof out->it);
    memcpy(out->adapter, settings.m_szAdSettingsPath, sizeof out->adapter);
    memcpy(out->itTool, settings.m_szItToolPath, sizeof out->itTool);
}

void TsGetStorePaths(const CTolvarSettings& settings, TsStorePaths* out) {
    if (out) TsStorePathsAccess::Copy(settings, out);
}

const char* TsDescribeAccess::StoreFile(const CTolvarSettings& settings, int store) {
    switch (store) {
        case TOLVAR_STORE_USER:
            return settings.m_szUserSettingsPath;
        case TOLVAR_STORE_IT:
            return settings.m_szItSettingsPath;
        case TOLVAR_STORE_ADAPTER:
            return settings.m_szAdSettingsPath;
        case TOLVAR_STORE_IT_TOOL:
            return settings.m_szItToolPath;
        case TOLVAR_STORE_MASTER:
            return settings.m_szMasterSettingsPath;
        default:
            return nullptr;
    }
}

BOOL TsDescribeAccess::ProvideUser(CTolvarSettings& settings) { return settings.ProvideUserSettings(); }

void TsDescribeAccess::FillIt(CTolvarSettings& settings) { settings.CreateDefaultItSettings(); }

void TsDescribeAccess::Announce(CTolvarSettings& settings, TOLVAR_SETTING setting, DWORD lParam) {
    settings.PostChange(static_cast<DWORD>(setting), lParam);
}

BOOL TsDescribeAccess::ReadSystemText(CTolvarSettings& settings, TOLVAR_SETTING setting, char* buffer, DWORD size) {
    return settings.GetSystemSzSetting(setting, buffer, size);
}
