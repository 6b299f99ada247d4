// The built-in contents of the per-user store (by way of the master file)
// and of the IT-policy store.
#include <string.h>

#include "TolvarSettings.h"
#include "locations/feature_set.h"
#include "profile.h"
#include "settings/settings_lock.h"
#include "usersettings/checksum_stamp.h"

#ifndef TOLVAR_OPERATOR_DOMAIN
#define TOLVAR_OPERATOR_DOMAIN "3gppnetwork.org"
#endif

namespace {

struct DefaultRow {
    const char* section;
    const char* key;
    const char* value;
};

// The identity template; the programs that use it fill in the placeholders.
const char kDefaultEapSimIdentity[] = "1{imsi}@mnc{mnc}.mcc{mcc}." TOLVAR_OPERATOR_DOMAIN;
static_assert(sizeof kDefaultEapSimIdentity - 1 <= 59, "the default EAP-SIM identity must fit its setting");

// Every per-user setting once, in the order the master file is written.
const DefaultRow kUserDefaults[] = {
    {"KDA", "BalloonTipTimeout", "10000"},
    {"KDA", "ExportPath", "C:\\"},
    {"KDA", "HideAlerts", "0"},
    {"KDA", "HideInformation", "0"},
    {"KDA", "HideTrayIcon", "0"},
    {"KDA", "HideTaskTrayOOBE", "0"},
    {"KDA", "OOBELaunchedOnce", "0"},
    {"KDA", "ConnectBtnFlashedOnce", "0"},
    {"KDA", "ImportPath", "C:"},
    {"KDA", "SelectedAdapter", "00"},
    {"KDA", "HideHotspotMsg", "0"},
    {"KDA", "EnableExclusion", "1"},
    {"KDA", "DefEAPSIMID", kDefaultEapSimIdentity},
    {"KDA", "ShowListCtrlHeaders", "0"},
    {"KDA", "EnableTlsRejectedCertNtfy", "1"},
    {"ZcfgSvc", "1xCurrCredentialRetries", "0"},
    {"ZcfgSvc", "1xMessageBoxEnabled", "1"},
    {"ZcfgSvc", "1xSkipFirstReenter", "0"},
    {"ZcfgSvc", "AAAMessageBoxEnabled", "1"},
    {"ZcfgSvc", "AutoConnect", "0"},
    {"ZcfgSvc", "SingleBssMode", "0"},
    {"ZcfgSvc", "Interval", "30000"},
    {"ZcfgSvc", "XpMessageBoxEnabled", "1"},
    {"ZcfgSvc", "NativeGuiEnabled", "0"},
    {"ZcfgSvc", "AAAInControl", "0"},
    {"ZcfgSvc", "XPNotInControl", "0"},
    {"ZcfgSvc", "MSZCFG", "0"},
    {"EOU", "LaunchLowTime", "0"},
    {"EOU", "LaunchHighTime", "0"},
    {"EOU", "HideEaseOfUse", "0"},
    {"KDA", "UserAdhocNetworking", "0"},
    {"KDA", "UserOpenAdhocNetworking", "0"},
};

// Every IT-policy setting but SsoCiscoMode, which has no default. A null
// value is decided when it is applied (the CCX feature flag).
const DefaultRow kItDefaults[] = {
    {"IT_SETTINGS", "DisableAllUI", "0"},
    {"IT_SETTINGS", "DisableRfControl", "0"},
    {"IT_SETTINGS", "XpInControl", "0"},
    {"CHICKEN_BITS", "CacheCredentials", "1"},
    {"CHICKEN_BITS", "UserXpEnable", "1"},
    {"CHICKEN_BITS", "Persistent", "1"},
    {"CHICKEN_BITS", "Prelogon", "1"},
    {"CHICKEN_BITS", "AppAutoLaunch", "0"},
    {"CHICKEN_BITS", "VOIP", "0"},
    {"CHICKEN_BITS", "1xAuthType", "0"},
    {"CHICKEN_BITS", "ITAdminTool", "0"},
    {"CHICKEN_BITS", "RadioAppLaunch", "1"},
    {"CHICKEN_BITS", "RadioMsgLaunch", "1"},
    {"CHICKEN_BITS", "AdhocNetworking", "0"},
    {"CHICKEN_BITS", "OpenAdhocNetworking", "0"},
    {"CHICKEN_BITS", "Tolvar11aRadio", "1"},
    {"CHICKEN_BITS", "UserExportImport", "0"},
    {"CHICKEN_BITS", "ProfileConnectivity", "0"},
    {"CHICKEN_BITS", "SecurityLevel", "0"},
    {"CHICKEN_BITS", "ZCSCoexistence", "0"},
    {"CHICKEN_BITS", "ShowUserAdhocSettings", "0"},
    {"CHICKEN_BITS", "CCXv4EapFastDisable", "0"},
    {"CHICKEN_BITS", "CCXv4FeaturesEnabled", nullptr},
    {"CHICKEN_BITS", "GlobalWiFiManager", "0"},
};

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Letter case is ignored for ASCII letters only, so bytes of multibyte
// characters are compared as they are.
bool EqualIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (FoldCase(*a) != FoldCase(*b)) return false;
    }
    return *a == *b;
}

// Writes the default when the key is missing or already holds it in another
// letter case; any other value, an empty one included, stays. A value that
// filled the buffer may have been cut, so it is never compared.
BOOL SetDefaultIn(CProfileBatch* batch, const char* szSection, const char* szKey, const char* szDefault) {
    char szValue[260];
    memset(szValue, 0, sizeof szValue);
    DWORD length = batch->GetString(szSection, szKey, szDefault, szValue, sizeof szValue);
    if (length == sizeof szValue - 1) return FALSE;
    if (!EqualIgnoringCase(szValue, szDefault)) return FALSE;
    return batch->WriteString(szSection, szKey, szDefault);
}

}  // namespace

// All rows and the stamp go to the file as one change (on POSIX one atomic
// replace), so a crash leaves the old file or the whole new one.
BOOL CTolvarSettings::CreateDefaultSettings() {
    CProfileBatch batch(m_szMasterSettingsPath);
    for (const DefaultRow& row : kUserDefaults) {
        if (!batch.WriteString(row.section, row.key, row.value)) return FALSE;
    }
    TsStampChecksum(&batch, m_szMasterSettingsPath);
    return batch.Commit();
}

BOOL CTolvarSettings::CreateDefaultItSettings() {
    CSettingsLock lock;
    CProfileBatch batch(m_szItSettingsPath);
    for (const DefaultRow& row : kItDefaults) {
        const char* value = row.value;
        if (!value) {
            CFeatureSet features;
            value = features.IsCcxV4FeaturesOn() ? "1" : "0";
        }
        SetDefaultIn(&batch, row.section, row.key, value);
    }
    batch.Commit();
    if (m_ItSettingLoc != IT_SETTING_LOC_IT_ADMIN) {
        lock.Unlock();
        TsPostSettingChanged(SETTINGS_RESET_NOTIFY, 0);
    }
    return TRUE;
}

BOOL CTolvarSettings::SetDefaultSetting(const char* szSection, const char* szKey, const char* szDefault,
                                        const char* szFile) {
    CProfileBatch batch(szFile);
    return SetDefaultIn(&batch, szSection, szKey, szDefault) && batch.Commit() ? TRUE : FALSE;
}
