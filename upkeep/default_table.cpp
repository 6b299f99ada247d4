// The built-in default store contents as data.
#include "upkeep/default_table.h"

// The domain has one default, the CMake option's.
#ifndef TOLVAR_OPERATOR_DOMAIN
#error "TOLVAR_OPERATOR_DOMAIN comes from the build"
#endif

namespace {

// The identity template; the programs that use it fill in the placeholders.
const char kDefaultEapSimIdentity[] = "1{imsi}@mnc{mnc}.mcc{mcc}." TOLVAR_OPERATOR_DOMAIN;
static_assert(sizeof kDefaultEapSimIdentity - 1 <= 59, "the default EAP-SIM identity must fit its setting");

// Every per-user setting once, in the order the master file is written.
const TsDefaultRow kUserDefaults[] = {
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
const TsDefaultRow kItDefaults[] = {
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
}  // namespace

const TsDefaultRow* TsUserDefaultRows(size_t* count) {
    *count = sizeof kUserDefaults / sizeof kUserDefaults[0];
    return kUserDefaults;
}

const TsDefaultRow* TsItDefaultRows(size_t* count) {
    *count = sizeof kItDefaults / sizeof kItDefaults[0];
    return kItDefaults;
}
