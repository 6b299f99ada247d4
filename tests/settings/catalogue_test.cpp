// The catalogue against an independent table of every identifier, and the
// gaps between the blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "settings/settings_fixture.h"

namespace {

// Checks the settings catalogue against a hand-written table, so a change to an identifier,
// section, key, kind or store fails unless the table changes with it. One test walks the table and
// asks the store predicates, the support check and the section lookup about each row. The other
// asks the same questions about identifiers that belong to no block. Both go through
// TolvarSettingsTestAccess on a fresh CTolvarSettings and neither reads or writes a value. A new
// setting needs a row here, and its number must come out of the gap list if it stands there.
struct Row {
    long id;
    const char* section;  // null: a registry setting
    const char* key;
    SETTING_TYPE kind;
    char store;  // S system, U per-user, I IT-policy, A adapter-defaults, T IT-tool
};

// Rows go by identifier in blocks: 0 to 6, 200 to 225 without 216, 400 to 444 without 417 and 418,
// and 600 alone. Section and store are separate facts: ExportOption (205) and DisableAllUI (421)
// share the section IT_SETTINGS, but the first is in the IT-tool store and the second in the
// IT-policy store.
const Row kRows[] = {
    {0, nullptr, "InstallDir", SETTING_TYPE_SZ, 'S'},
    {1, nullptr, "BinDir", SETTING_TYPE_SZ, 'S'},
    {2, "KDA", "ImportPath", SETTING_TYPE_SZ, 'U'},
    {3, "KDA", "ExportPath", SETTING_TYPE_SZ, 'U'},
    {4, "KDA", "DefEAPSIMID", SETTING_TYPE_SZ, 'U'},
    {5, nullptr, "RfToggleApp", SETTING_TYPE_SZ, 'S'},
    {6, nullptr, "RfToggleMsg", SETTING_TYPE_SZ, 'S'},
    {200, "ZcfgSvc", "Interval", SETTING_TYPE_DWORD, 'U'},
    {201, "ZcfgSvc", "AutoConnect", SETTING_TYPE_DWORD, 'U'},
    {202, "ZcfgSvc", "MSZCFG", SETTING_TYPE_DWORD, 'U'},
    {203, "ZcfgSvc", "1xCurrCredentialRetries", SETTING_TYPE_DWORD, 'U'},
    {204, "KDA", "BalloonTipTimeout", SETTING_TYPE_DWORD, 'U'},
    {205, "IT_SETTINGS", "ExportOption", SETTING_TYPE_DWORD, 'T'},
    {206, "EOU", "LaunchLowTime", SETTING_TYPE_DWORD, 'U'},
    {207, "EOU", "LaunchHighTime", SETTING_TYPE_DWORD, 'U'},
    {208, "CHICKEN_BITS", "1xAuthType", SETTING_TYPE_DWORD, 'I'},
    {209, "CHICKEN_BITS", "ProfileConnectivity", SETTING_TYPE_DWORD, 'I'},
    {210, "CHICKEN_BITS", "SecurityLevel", SETTING_TYPE_DWORD, 'I'},
    {211, "ADAPTER_SETTINGS", "AdhocChannel52", SETTING_TYPE_DWORD, 'A'},
    {212, "ADAPTER_SETTINGS", "AdhocChannel24", SETTING_TYPE_DWORD, 'A'},
    {213, "ADAPTER_SETTINGS", "Throughput", SETTING_TYPE_DWORD, 'A'},
    {214, "ADAPTER_SETTINGS", "MixedMode", SETTING_TYPE_DWORD, 'A'},
    {215, "ADAPTER_SETTINGS", "PowerMode", SETTING_TYPE_DWORD, 'A'},
    {217, "ADAPTER_SETTINGS", "TransmitPower", SETTING_TYPE_DWORD, 'A'},
    {218, "ADAPTER_SETTINGS", "WirelessMode", SETTING_TYPE_DWORD, 'A'},
    {219, "ADAPTER_SETTINGS", "RadioMeasurement", SETTING_TYPE_DWORD, 'A'},
    {220, "ADAPTER_SETTINGS", "Preamble", SETTING_TYPE_DWORD, 'A'},
    {221, "ADAPTER_SETTINGS", "DataRate", SETTING_TYPE_DWORD, 'A'},
    {222, "ADAPTER_SETTINGS", "QosAdhocMode", SETTING_TYPE_DWORD, 'A'},
    {223, "ADAPTER_SETTINGS", "ATIMWindow", SETTING_TYPE_DWORD, 'A'},
    {224, "ADAPTER_SETTINGS", "RoamingAggressiveness", SETTING_TYPE_DWORD, 'A'},
    {225, "CHICKEN_BITS", "CCXv4EapFastDisable", SETTING_TYPE_DWORD, 'I'},
    {400, "ZcfgSvc", "NativeGuiEnabled", SETTING_TYPE_BOOL, 'U'},
    {401, "ZcfgSvc", "1xMessageBoxEnabled", SETTING_TYPE_BOOL, 'U'},
    {402, "ZcfgSvc", "1xSkipFirstReenter", SETTING_TYPE_BOOL, 'U'},
    {403, "ZcfgSvc", "XpMessageBoxEnabled", SETTING_TYPE_BOOL, 'U'},
    {404, "ZcfgSvc", "AAAMessageBoxEnabled", SETTING_TYPE_BOOL, 'U'},
    {405, "KDA", "EnableTlsRejectedCertNtfy", SETTING_TYPE_BOOL, 'U'},
    {406, "ZcfgSvc", "SingleBssMode", SETTING_TYPE_BOOL, 'U'},
    {407, "KDA", "HideTrayIcon", SETTING_TYPE_BOOL, 'U'},
    {408, "KDA", "HideAlerts", SETTING_TYPE_BOOL, 'U'},
    {409, "KDA", "HideInformation", SETTING_TYPE_BOOL, 'U'},
    {410, "KDA", "HideHotspotMsg", SETTING_TYPE_BOOL, 'U'},
    {411, "KDA", "EnableExclusion", SETTING_TYPE_BOOL, 'U'},
    {412, "CHICKEN_BITS", "CacheCredentials", SETTING_TYPE_BOOL, 'I'},
    {413, "KDA", "ShowListCtrlHeaders", SETTING_TYPE_BOOL, 'U'},
    {414, "CHICKEN_BITS", "UserXpEnable", SETTING_TYPE_BOOL, 'I'},
    {415, "CHICKEN_BITS", "Persistent", SETTING_TYPE_BOOL, 'I'},
    {416, "CHICKEN_BITS", "Prelogon", SETTING_TYPE_BOOL, 'I'},
    {419, "ZcfgSvc", "AAAInControl", SETTING_TYPE_BOOL, 'U'},
    {420, "ZcfgSvc", "XPNotInControl", SETTING_TYPE_BOOL, 'U'},
    {421, "IT_SETTINGS", "DisableAllUI", SETTING_TYPE_BOOL, 'I'},
    {422, "EOU", "HideEaseOfUse", SETTING_TYPE_BOOL, 'U'},
    {423, "KDA", "HideTaskTrayOOBE", SETTING_TYPE_BOOL, 'U'},
    {424, "KDA", "OOBELaunchedOnce", SETTING_TYPE_BOOL, 'U'},
    {425, "KDA", "ConnectBtnFlashedOnce", SETTING_TYPE_BOOL, 'U'},
    {426, "IT_SETTINGS", "DisableRfControl", SETTING_TYPE_BOOL, 'I'},
    {427, "CHICKEN_BITS", "RadioAppLaunch", SETTING_TYPE_BOOL, 'I'},
    {428, "CHICKEN_BITS", "RadioMsgLaunch", SETTING_TYPE_BOOL, 'I'},
    {429, "CHICKEN_BITS", "AppAutoLaunch", SETTING_TYPE_BOOL, 'I'},
    {430, "CHICKEN_BITS", "VOIP", SETTING_TYPE_BOOL, 'I'},
    {431, "CHICKEN_BITS", "ITAdminTool", SETTING_TYPE_BOOL, 'I'},
    {432, "CHICKEN_BITS", "AdhocNetworking", SETTING_TYPE_BOOL, 'I'},
    {433, "CHICKEN_BITS", "OpenAdhocNetworking", SETTING_TYPE_BOOL, 'I'},
    {434, "CHICKEN_BITS", "Tolvar11aRadio", SETTING_TYPE_BOOL, 'I'},
    {435, "CHICKEN_BITS", "UserExportImport", SETTING_TYPE_BOOL, 'I'},
    {436, "CHICKEN_BITS", "SsoCiscoMode", SETTING_TYPE_BOOL, 'I'},
    {437, "IT_SETTINGS", "ProfileOnTop", SETTING_TYPE_BOOL, 'T'},
    {438, "CHICKEN_BITS", "ZCSCoexistence", SETTING_TYPE_BOOL, 'I'},
    {439, "CHICKEN_BITS", "ShowUserAdhocSettings", SETTING_TYPE_BOOL, 'I'},
    {440, "KDA", "UserAdhocNetworking", SETTING_TYPE_BOOL, 'U'},
    {441, "KDA", "UserOpenAdhocNetworking", SETTING_TYPE_BOOL, 'U'},
    {442, "CHICKEN_BITS", "CCXv4FeaturesEnabled", SETTING_TYPE_BOOL, 'I'},
    {443, "CHICKEN_BITS", "GlobalWiFiManager", SETTING_TYPE_BOOL, 'I'},
    {444, "IT_SETTINGS", "XpInControl", SETTING_TYPE_BOOL, 'I'},
    {600, "KDA", "SelectedAdapter", SETTING_TYPE_BINARY, 'U'},
};

// The lookup is asked for each of these kinds on every row, so a wrong kind is tested as well as
// the right one. A kind used in the table but left out here would have no query that expects TRUE.
const SETTING_TYPE kKinds[] = {SETTING_TYPE_BOOL, SETTING_TYPE_DWORD, SETTING_TYPE_SZ, SETTING_TYPE_BINARY};

}  // namespace

// The catalogue needs no store, but constructing the object resolves folders:
// keep that inside a sandbox.
class CatalogueTest : public SettingsTest {};

// Per-user rows have no predicate of their own: a 'U' row passes when all four predicates answer
// FALSE. The results are compared with TRUE itself, so another nonzero answer would fail too.
TEST_F(CatalogueTest, EveryRowResolvesToItsSectionKeyKindAndStore) {
    CTolvarSettings s;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(TolvarSettingsTestAccess::IsSystemSetting(s, row.id), row.store == 'S' ? TRUE : FALSE);
        EXPECT_EQ(TolvarSettingsTestAccess::IsITSetting(s, row.id), row.store == 'I' ? TRUE : FALSE);
        EXPECT_EQ(TolvarSettingsTestAccess::IsAdSetting(s, row.id), row.store == 'A' ? TRUE : FALSE);
        EXPECT_EQ(TolvarSettingsTestAccess::IsToolSetting(s, row.id), row.store == 'T' ? TRUE : FALSE);
        // Adapter-defaults rows are in the catalogue and resolve to a section and key, yet they
        // are the ones reported as unsupported. Being known and being supported are therefore two
        // different answers.
        EXPECT_EQ(s.IsSupported(static_cast<TOLVAR_SETTING>(row.id)), row.store == 'A' ? FALSE : TRUE);
        for (SETTING_TYPE kind : kKinds) {
            // The lookup takes no buffer sizes, so the buffers must be large enough for the
            // longest name in the catalogue. The starting text shows whether the call wrote to
            // them, which an empty buffer could not.
            char section[100] = "untouched";
            char key[100] = "untouched";
            BOOL found = TolvarSettingsTestAccess::GetSectionAndName(s, row.id, section, key, kind);
            // A registry setting has no section, so the lookup must fail for every kind, even its
            // own, and leave both buffers as they were. The continue also keeps the null section
            // away from the string comparison below.
            if (!row.section) {
                EXPECT_EQ(found, FALSE);
                EXPECT_STREQ(section, "untouched");
                EXPECT_STREQ(key, "untouched");
                continue;
            }
            // The buffers are filled whatever kind was asked for.
            EXPECT_EQ(found, kind == row.kind ? TRUE : FALSE) << "kind " << kind;
            // For identifier 200 the DWORD query answers TRUE and the other three answer FALSE,
            // but all four leave "ZcfgSvc" and "Interval" in the buffers. A caller must go by the
            // return value, not by whether the buffers were filled.
            EXPECT_STREQ(section, row.section);
            EXPECT_STREQ(key, row.key);
        }
    }
}

// An identifier without a row must not fall into a store merely because it is near a block or
// inside its range.
TEST_F(CatalogueTest, IdentifiersOutsideTheCatalogueAreInNoStoreAndLeaveBuffersAlone) {
    CTolvarSettings s;
    // The list takes the numbers just outside the blocks (7, 199, 226, 399, 445, 599, 601), the
    // holes inside them (216, 417, 418), negative numbers and the largest 32-bit signed value.
    // That catches a range check that is off by one or forgets the lower end.
    const long gaps[] = {7, 8, 199, 216, 226, 399, 417, 418, 445, 599, 601, 700, 999, -1, -200, 0x7FFFFFFF};
    for (long id : gaps) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(TolvarSettingsTestAccess::IsSystemSetting(s, id));
        EXPECT_FALSE(TolvarSettingsTestAccess::IsITSetting(s, id));
        EXPECT_FALSE(TolvarSettingsTestAccess::IsAdSetting(s, id));
        EXPECT_FALSE(TolvarSettingsTestAccess::IsToolSetting(s, id));
        // The support check answers TRUE even for numbers that name no setting, since it turns
        // down adapter-defaults settings and not unknown ones. It cannot serve as a test that an
        // identifier exists.
        EXPECT_TRUE(s.IsSupported(static_cast<TOLVAR_SETTING>(id)));
        for (SETTING_TYPE kind : kKinds) {
            char section[100] = "keep";
            char key[100] = "keep";
            EXPECT_FALSE(TolvarSettingsTestAccess::GetSectionAndName(s, id, section, key, kind));
            EXPECT_STREQ(section, "keep");
            EXPECT_STREQ(key, "keep");
        }
    }
}
