// Flag and number settings. Each operation finds the store with the store
// predicates, the section and key with the catalogue, and does its file work
// under one hold of the settings lock; a write posts its broadcast only after
// giving the hold back.
#include <stdio.h>

#include "TolvarSettings.h"
#include "profile.h"
#include "settings_lock.h"
#include "width.h"

namespace {
const int kMissing = -1;                  // default of every setting read
const DWORD kMissingValue = 0xFFFFFFFFu;  // the same default as read back
}  // namespace

void CTolvarSettings::PostChange(DWORD wParam, DWORD lParam) {
    if (m_ItSettingLoc != IT_SETTING_LOC_IT_ADMIN) TsPostSettingChanged(wParam, lParam);
}

BOOL CTolvarSettings::ProvideUserSettings() {
    if (m_UserSettings.SettingsExist()) return TRUE;
    CopyUserSettings(TRUE);
    return m_UserSettings.SettingsExist();
}

long CTolvarSettings::GetSetting(TOLVAR_SETTING setting, int* pbValue) {
    if (!pbValue) return ERROR_INVALID_PARAMETER;
    CSettingsLock lock;
    char szSection[100];
    char szKey[100];
    long result = ERROR_INVALID_PARAMETER;
    if (IsITSetting(setting)) {
        if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_BOOL)) {
            DWORD v = QuenzaItGetPrivateProfileInt(szSection, szKey, kMissing, m_szItSettingsPath);
            if (v == 0 || v == 1) {
                *pbValue = static_cast<int>(v);
                result = ERROR_SUCCESS;
            }
        }
    } else if (IsToolSetting(setting)) {
        if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_BOOL)) {
            DWORD v = TsGetPrivateProfileInt(szSection, szKey, kMissing, m_szItToolPath);
            if (v == 0 || v == 1) {
                *pbValue = static_cast<int>(v);
                result = ERROR_SUCCESS;
            }
        }
    } else if (IsSystemSetting(setting)) {
        result = ERROR_INVALID_DATA;
    } else if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_BOOL)) {
        DWORD v = QuenzaGetPrivateProfileInt(szSection, szKey, kMissing, m_szUserSettingsPath);
        if (v == 0 || v == 1) {
            *pbValue = static_cast<int>(v);
            result = ERROR_SUCCESS;
        } else {
            // Anything but a flag means the file is damaged: make it anew
            // from the master copy and trust only what that gives.
            CopyUserSettings(TRUE);
            v = TsGetPrivateProfileInt(szSection, szKey, kMissing, m_szUserSettingsPath);
            if (v == 0 || v == 1) {
                *pbValue = static_cast<int>(v);
                result = ERROR_SUCCESS;
            } else {
                result = ERROR_INVALID_DATA;
            }
        }
    }
    return result;
}

long CTolvarSettings::SetSetting(TOLVAR_SETTING setting, int bValue) {
    CSettingsLock lock;
    char szSection[100];
    char szKey[100];
    const char* szText = bValue ? "1" : "0";
    const char* szFile = nullptr;
    long result = ERROR_INVALID_PARAMETER;
    if (IsITSetting(setting)) {
        if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_BOOL)) szFile = m_szItSettingsPath;
    } else if (IsToolSetting(setting)) {
        if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_BOOL)) szFile = m_szItToolPath;
    } else if (IsSystemSetting(setting)) {
        result = ERROR_INVALID_DATA;
    } else if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_BOOL) && ProvideUserSettings()) {
        szFile = m_szUserSettingsPath;
    }
    if (szFile && TsWritePrivateProfileString(szSection, szKey, szText, szFile)) result = ERROR_SUCCESS;
    lock.Unlock();
    if (result == ERROR_SUCCESS) PostChange(static_cast<DWORD>(setting), static_cast<DWORD>(bValue));
    return result;
}

long CTolvarSettings::GetSetting(TOLVAR_SETTING setting, unsigned long* pdwValue) {
    if (!pdwValue) return ERROR_INVALID_PARAMETER;
    CSettingsLock lock;
    char szSection[100];
    char szKey[100];
    long result = ERROR_INVALID_PARAMETER;
    bool checkMissing = false;
    DWORD v = kMissingValue;
    if (IsITSetting(setting)) {
        // The IT-policy branch hands back whatever the repaired read gives.
        if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_DWORD)) {
            *pdwValue = QuenzaItGetPrivateProfileInt(szSection, szKey, kMissing, m_szItSettingsPath);
            result = ERROR_SUCCESS;
        }
    } else if (IsToolSetting(setting)) {
        if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_DWORD)) {
            v = TsGetPrivateProfileInt(szSection, szKey, kMissing, m_szItToolPath);
            checkMissing = true;
        }
    } else if (IsAdSetting(setting)) {
        if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_DWORD)) {
            v = TsGetPrivateProfileInt(szSection, szKey, kMissing, m_szAdSettingsPath);
            checkMissing = true;
        } else {
            result = ERROR_INVALID_DATA;
        }
    } else if (IsSystemSetting(setting)) {
        result = ERROR_INVALID_DATA;
    } else if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_DWORD)) {
        v = QuenzaGetPrivateProfileInt(szSection, szKey, kMissing, m_szUserSettingsPath);
        checkMissing = true;
    } else {
        result = ERROR_INVALID_DATA;
    }
    if (checkMissing) {
        if (v == kMissingValue) {
            result = ERROR_INVALID_DATA;
        } else {
            *pdwValue = v;
            result = ERROR_SUCCESS;
        }
    }
    return result;
}

long CTolvarSettings::SetSetting(TOLVAR_SETTING setting, unsigned long dwValue) {
    if (!IsDwordSettingValid(setting, dwValue)) return ERROR_INVALID_PARAMETER;
    CSettingsLock lock;
    char szSection[100];
    char szKey[100];
    const char* szFile = nullptr;
    long result = ERROR_INVALID_PARAMETER;
    if (IsITSetting(setting)) {
        if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_DWORD)) szFile = m_szItSettingsPath;
    } else if (IsToolSetting(setting)) {
        if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_DWORD)) szFile = m_szItToolPath;
    } else if (IsAdSetting(setting)) {
        if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_DWORD)) szFile = m_szAdSettingsPath;
    } else if (IsSystemSetting(setting)) {
        result = ERROR_INVALID_DATA;
    } else if (GetSectionAndName(setting, szSection, szKey, SETTING_TYPE_DWORD) && ProvideUserSettings()) {
        szFile = m_szUserSettingsPath;
    }
    if (szFile) {
        // Stored as the signed decimal text of the 32 bits: 4294967294 is "-2".
        char szText[16];
        snprintf(szText, sizeof szText, "%d", static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(dwValue))));
        if (TsWritePrivateProfileString(szSection, szKey, szText, szFile)) result = ERROR_SUCCESS;
    }
    lock.Unlock();
    if (result == ERROR_SUCCESS) PostChange(static_cast<DWORD>(setting), static_cast<DWORD>(dwValue));
    return result;
}

BOOL CTolvarSettings::IsDwordSettingValid(TOLVAR_SETTING setting, unsigned long dwValue) {
    // A number is 32 bits on every target; wider values are never cut.
    if (!TsFitsIn32Bits(dwValue)) return FALSE;
    if (dwValue == 0xFFFFFFFFul) return FALSE;
    switch (static_cast<long>(setting)) {
        case SETTING_INTERVAL:
        case SETTING_BALLOON_TIP_TIMEOUT:
            return dwValue >= 10000ul && dwValue <= 2147483647ul ? TRUE : FALSE;
        case SETTING_AUTO_CONNECT:
        case SETTING_PROFILE_CONNECTIVITY:
        case SETTING_SECURITY_LEVEL:
            return dwValue <= 2ul ? TRUE : FALSE;
        case SETTING_EXPORT_OPTION:
            return dwValue >= 1ul && dwValue <= 3ul ? TRUE : FALSE;
        default:
            return TRUE;
    }
}
