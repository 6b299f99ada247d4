// Reads that notice a missing key, repair the store and read once more. Each
// takes its own hold of the settings lock although its caller already holds
// one: the lock admits its owner again, and each level gives back only its own.
#include <string.h>

#include "TolvarSettings.h"
#include "profile.h"
#include "settings/settings_lock.h"

namespace {
// Text reads recognise a missing key by this default; a key that really holds
// it counts as missing too.
const char kMissingText[] = "<xdefaultx>";

bool IsMissingText(const char* buffer) { return strcmp(buffer, kMissingText) == 0; }
}  // namespace

DWORD CTolvarSettings::QuenzaGetPrivateProfileInt(const char* szSection, const char* szKey, int nDefault,
                                                  const char* szFile) {
    CSettingsLock lock;
    DWORD value = TsGetPrivateProfileInt(szSection, szKey, nDefault, szFile);
    if (value == static_cast<DWORD>(nDefault)) {
        CopyUserSettings(TRUE);
        value = TsGetPrivateProfileInt(szSection, szKey, nDefault, szFile);
    }
    return value;
}

LONG CTolvarSettings::QuenzaGetPrivateProfileString(const char* szSection, const char* szKey, char* szBuffer,
                                                    DWORD dwSize, const char* szFile) {
    CSettingsLock lock;
    TsGetPrivateProfileString(szSection, szKey, kMissingText, szBuffer, dwSize, szFile);
    if (!IsMissingText(szBuffer)) return ERROR_SUCCESS;
    CopyUserSettings(TRUE);
    TsGetPrivateProfileString(szSection, szKey, kMissingText, szBuffer, dwSize, szFile);
    // Found only after the repair: the caller learns that the user's file
    // was made anew.
    return IsMissingText(szBuffer) ? ERROR_INVALID_DATA : ERROR_NOT_FOUND;
}

DWORD CTolvarSettings::QuenzaItGetPrivateProfileInt(const char* szSection, const char* szKey, int nDefault,
                                                    const char* szFile) {
    CSettingsLock lock;
    DWORD value = TsGetPrivateProfileInt(szSection, szKey, nDefault, szFile);
    if (value == static_cast<DWORD>(nDefault)) {
        CreateDefaultItSettings();
        value = TsGetPrivateProfileInt(szSection, szKey, nDefault, szFile);
    }
    return value;
}

LONG CTolvarSettings::QuenzaItGetPrivateProfileString(const char* szSection, const char* szKey, char* szBuffer,
                                                      DWORD dwSize, const char* szFile) {
    CSettingsLock lock;
    TsGetPrivateProfileString(szSection, szKey, kMissingText, szBuffer, dwSize, szFile);
    if (!IsMissingText(szBuffer)) return ERROR_SUCCESS;
    CreateDefaultItSettings();
    TsGetPrivateProfileString(szSection, szKey, kMissingText, szBuffer, dwSize, szFile);
    return IsMissingText(szBuffer) ? ERROR_NOT_FOUND : ERROR_SUCCESS;
}

// Replaces the whole per-user file with the master copy; when the copy cannot
// be made, rebuilds the master from the defaults (once) and tries again. A
// successful copy is announced in every location.
LONG CTolvarSettings::CopyUserSettings(BOOL bRebuildAllowed) {
    CSettingsLock lock;
    if (m_UserSettings.CreateDefaultSettings()) {
        lock.Unlock();
        TsPostSettingChanged(SETTINGS_RESET_NOTIFY, 0);
        return ERROR_SUCCESS;
    }
    if (bRebuildAllowed && CreateDefaultSettings()) return CopyUserSettings(FALSE);
    return E_FAIL;
}
