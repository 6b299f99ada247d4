// Reads that notice a missing key, repair the store and read once more. Each
// takes its own hold of the settings lock although its caller already holds
// one: the lock admits its owner again, and each level gives back only its own.
#include <string.h>

#include "TolvarAdmin.h"
#include "TolvarSettings.h"
#include "profile.h"
// The lock beside each store decides whether a repair may write it.
#include "settings/settings_lock.h"
#include "upkeep/upkeep_access.h"

namespace {
// Text reads recognise a missing key by this default; a key that really holds
// it counts as missing too.
const char kMissingText[] = TOLVAR_MISSING_TEXT;

bool IsMissingText(const char* buffer) { return strcmp(buffer, kMissingText) == 0; }

// A number read that repairs the store once when it finds the default.
template <class Repair>
DWORD ReadNumberRepairing(const char* szSection, const char* szKey, int nDefault, const char* szFile, Repair repair) {
    DWORD value = TsGetPrivateProfileInt(szSection, szKey, nDefault, szFile);
    if (value == static_cast<DWORD>(nDefault)) {
        repair();
        value = TsGetPrivateProfileInt(szSection, szKey, nDefault, szFile);
    }
    return value;
}

enum TextFound { TEXT_FOUND_AT_ONCE, TEXT_FOUND_AFTER_REPAIR, TEXT_NOT_FOUND };

// A text read that repairs the store once when the key is missing.
template <class Repair>
TextFound ReadTextRepairing(const char* szSection, const char* szKey, char* szBuffer, DWORD dwSize, const char* szFile,
                            Repair repair) {
    TsGetPrivateProfileString(szSection, szKey, kMissingText, szBuffer, dwSize, szFile);
    if (!IsMissingText(szBuffer)) return TEXT_FOUND_AT_ONCE;
    repair();
    TsGetPrivateProfileString(szSection, szKey, kMissingText, szBuffer, dwSize, szFile);
    return IsMissingText(szBuffer) ? TEXT_NOT_FOUND : TEXT_FOUND_AFTER_REPAIR;
}
}  // namespace

DWORD CTolvarSettings::QuenzaGetPrivateProfileInt(const char* szSection, const char* szKey, int nDefault,
                                                  const char* szFile) {
    CSettingsLock lock;
    return ReadNumberRepairing(szSection, szKey, nDefault, szFile, [this] { CopyUserSettings(TRUE); });
}

LONG CTolvarSettings::QuenzaGetPrivateProfileString(const char* szSection, const char* szKey, char* szBuffer,
                                                    DWORD dwSize, const char* szFile) {
    CSettingsLock lock;
    switch (ReadTextRepairing(szSection, szKey, szBuffer, dwSize, szFile, [this] { CopyUserSettings(TRUE); })) {
        case TEXT_FOUND_AT_ONCE:
            return ERROR_SUCCESS;
        case TEXT_FOUND_AFTER_REPAIR:
            // The caller learns that the user's file was made anew.
            return ERROR_NOT_FOUND;
        default:
            return ERROR_INVALID_DATA;
    }
}

DWORD CTolvarSettings::QuenzaItGetPrivateProfileInt(const char* szSection, const char* szKey, int nDefault,
                                                    const char* szFile) {
    CSettingsLock lock;
    return ReadNumberRepairing(szSection, szKey, nDefault, szFile, [this] { CreateDefaultItSettings(); });
}

LONG CTolvarSettings::QuenzaItGetPrivateProfileString(const char* szSection, const char* szKey, char* szBuffer,
                                                      DWORD dwSize, const char* szFile) {
    CSettingsLock lock;
    const TextFound found =
        ReadTextRepairing(szSection, szKey, szBuffer, dwSize, szFile, [this] { CreateDefaultItSettings(); });
    return found == TEXT_NOT_FOUND ? ERROR_NOT_FOUND : ERROR_SUCCESS;
}

// Replaces the whole per-user file with the master copy; when the copy cannot
// be made, rebuilds the master from the defaults (once) and tries again. A
// successful copy is announced in every location.
LONG CTolvarSettings::CopyUserSettings(BOOL bRebuildAllowed) {
    CSettingsLock lock;
    // A store whose lock cannot be taken is not written: no copy, no rebuild.
    if (!lock.IsHeld() || !TsSettingsLockAllowsWrite(m_szUserSettingsPath)) return E_FAIL;
    if (m_UserSettings.CreateDefaultSettings()) {
        lock.Unlock();
        PostChangeAnywhere(SETTINGS_RESET_NOTIFY, 0);
        return ERROR_SUCCESS;
    }
    if (bRebuildAllowed && TsSettingsLockAllowsWrite(m_szMasterSettingsPath) && CreateDefaultSettings()) {
        return CopyUserSettings(FALSE);
    }
    return E_FAIL;
}

DWORD TsUpkeepAccess::RepairUserFlag(CTolvarSettings& settings, const char* szSection, const char* szKey,
                                     const char* szFile) {
    CSettingsLock lock;
    settings.CopyUserSettings(TRUE);
    // Only what the fresh copy gives is trusted.
    return TsGetPrivateProfileInt(szSection, szKey, static_cast<int>(TOLVAR_MISSING_NUMBER), szFile);
}
