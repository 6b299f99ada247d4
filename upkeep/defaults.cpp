// The built-in contents of the per-user store (by way of the master file)
// and of the IT-policy store.
#include <string.h>

#include "TolvarSettings.h"
#include "ascii.h"
#include "profile.h"
// The lock beside each store decides whether a repair may write it.
#include "settings/settings_lock.h"
#include "upkeep/default_table.h"
#include "usersettings/checksum_stamp.h"

namespace {

// A text no default is, to tell a missing key from one holding its default.
const char kMissingMarker[] = TOLVAR_MISSING_TEXT;

// Writes the default when the key is missing or holds it in another letter
// case; any other value, an empty one included, stays, and so does the
// default itself, which needs no write. TRUE when it wrote. A value that
// filled the buffer may have been cut, so it is never compared.
BOOL SetDefaultIn(CProfileBatch* batch, const char* szSection, const char* szKey, const char* szDefault) {
    char szValue[260];
    memset(szValue, 0, sizeof szValue);
    DWORD length = batch->GetString(szSection, szKey, szDefault, szValue, sizeof szValue);
    if (length == sizeof szValue - 1) return FALSE;
    if (!TsEqualIgnoringAsciiCase(szValue, szDefault)) return FALSE;
    if (strcmp(szValue, szDefault) == 0) {
        // The default came back: the key is missing, or holds it already.
        char szProbe[260];
        memset(szProbe, 0, sizeof szProbe);
        batch->GetString(szSection, szKey, kMissingMarker, szProbe, sizeof szProbe);
        if (strcmp(szProbe, kMissingMarker) != 0) return FALSE;
    }
    return batch->WriteString(szSection, szKey, szDefault);
}

}  // namespace

// All rows and the stamp go to the file as one change (on POSIX one atomic
// replace), so a crash leaves the old file or the whole new one.
BOOL CTolvarSettings::CreateDefaultSettings() {
    CProfileBatch batch(m_szMasterSettingsPath);
    size_t count = 0;
    const TsDefaultRow* rows = TsUserDefaultRows(&count);
    for (size_t i = 0; i < count; ++i) {
        const TsDefaultRow& row = rows[i];
        if (!batch.WriteString(row.section, row.key, row.value)) return FALSE;
    }
    TsStampChecksum(&batch, m_szMasterSettingsPath);
    return batch.Commit();
}

BOOL CTolvarSettings::CreateDefaultItSettings() {
    CSettingsLock lock;
    // A store whose lock cannot be taken is not filled.
    if (!lock.IsHeld() || !TsSettingsLockAllowsWrite(m_szItSettingsPath)) return TRUE;
    CProfileBatch batch(m_szItSettingsPath);
    bool wrote = false;
    size_t count = 0;
    const TsDefaultRow* rows = TsItDefaultRows(&count);
    for (size_t i = 0; i < count; ++i) {
        const TsDefaultRow& row = rows[i];
        if (SetDefaultIn(&batch, row.section, row.key, TsDefaultTextNow(row))) wrote = true;
    }
    // A store reset is announced only when the store was changed: a fill that
    // wrote nothing (every default there, or the file not writable) made no
    // store anew.
    if (batch.Commit() && wrote && m_ItSettingLoc != IT_SETTING_LOC_IT_ADMIN) {
        lock.Unlock();
        PostChange(SETTINGS_RESET_NOTIFY, 0);
    }
    return TRUE;
}

BOOL CTolvarSettings::SetDefaultSetting(const char* szSection, const char* szKey, const char* szDefault,
                                        const char* szFile) {
    CProfileBatch batch(szFile);
    return SetDefaultIn(&batch, szSection, szKey, szDefault) && batch.Commit() ? TRUE : FALSE;
}
