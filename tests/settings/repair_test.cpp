// Reads that repair a store: the per-user copy from the master file, the
// master rebuilt from the defaults, and the IT-policy defaults.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pathsep.h"
#include "profile.h"
#include "settings/settings_fixture.h"

namespace {
const std::string kSep = TS_PATH_SEP_STR;
const char kMissingMaster[] = "Settings file does not exist in Bin folder. Create settings file with default settings!";

// Counts the reset notices in one batch and checks that the batch holds nothing else: another
// wParam or a nonzero lParam fails the test, while the loop still runs to its end.
size_t CountResets(const std::vector<RecordedBroadcast>& posts) {
    size_t n = 0;
    for (const auto& p : posts) {
        EXPECT_EQ(p.wParam, static_cast<DWORD>(SETTINGS_RESET_NOTIFY));
        EXPECT_EQ(p.lParam, 0u);
        if (p.wParam == SETTINGS_RESET_NOTIFY) ++n;
    }
    return n;
}

// Removes the first "key=value" line with the given key, whatever its section. The search includes
// the line break before the key, so a key that is the tail of a longer one does not match; a key
// on the very first line is not found, and the text comes back unchanged.
std::string Without(std::string file, const std::string& key) {
    size_t at = file.find("\r\n" + key + "=");
    if (at == std::string::npos) return file;
    // Starting 2 past the match steps over its own line break. The break that ends the line stays:
    // "[KDA]\r\nA=1\r\nB=2\r\n" without A becomes "[KDA]\r\nB=2\r\n".
    size_t end = file.find("\r\n", at + 2);
    file.erase(at, end - at);
    return file;
}
}  // namespace

class RepairTest : public SettingsTest {
protected:
    // The base class must run first, because Install() writes the folder paths it sets into the
    // registry.
    void SetUp() override {
        SettingsTest::SetUp();
        Install();
    }
    // A sound master file made of the given text, stamped.
    void WriteMaster(const std::string& text) {
        // The stamp goes into the file itself, so it has to follow the write. The text may carry
        // an old checksum taken before an edit; stamping brings it up to date.
        ASSERT_TRUE(TsTestWriteFile(m_strMaster, text));
        CUserSettings stamp;
        stamp.SetChecksum(m_strMaster.c_str());
    }
    bool MasterSound() {
        // Braces are needed here: with parentheses the line would declare a function. The peek
        // type gives access to the checksum test, where 0 means the file is intact.
        UserSettingsPeek peek{CUserSettings()};
        return peek.Corrupted(m_strMaster) == 0;
    }
    // The tests count on Take() emptying a recorder, so that each check covers just the calls made
    // since the previous Take().
    BroadcastRecorder m_stRecorder;
    TraceRecorder m_stTraces;
};

// One flag read with no store on disk sets off the whole chain: the master is written from the
// defaults and stamped, copied to the user's file, and the value is then read from there. The
// starting value -5 cannot be mistaken for a stored flag.
TEST_F(RepairTest, NoUserFileAndNoMasterRebuildsTheMasterOnce) {
    CTolvarSettings s(IT_SETTING_LOC_DEFAULT, 0x1234, TRUE);
    int flag = -5;
    EXPECT_EQ(s.GetSetting(SETTING_ENABLE_EXCLUSION, &flag), ERROR_SUCCESS);
    EXPECT_EQ(flag, 1);
    // The rebuild announces itself once as a whole, not once per value written.
    EXPECT_EQ(CountResets(m_stRecorder.Take()), 1u);
    auto traces = m_stTraces.Take();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].handle, 0x1234u);
    EXPECT_EQ(traces[0].level, 65u);
    EXPECT_EQ(traces[0].code, 0x80046222u);
    EXPECT_EQ(traces[0].text, kMissingMaster);
    EXPECT_TRUE(MasterSound());
    // The 32 values in their order, then the checksum.
    std::string master = TsTestReadFile(m_strMaster);
    // Position 0 means the file begins with this text, which fixes the section, the key order and
    // the values together.
    EXPECT_EQ(master.find("[KDA]\r\nBalloonTipTimeout=10000\r\nExportPath=C:\\\r\nHideAlerts=0\r\n"), 0u);
    EXPECT_NE(master.find("[ZcfgSvc]\r\n1xCurrCredentialRetries=0\r\n"), std::string::npos);
    EXPECT_NE(master.find("[EOU]\r\nLaunchLowTime=0\r\nLaunchHighTime=0\r\nHideEaseOfUse=0\r\n"), std::string::npos);
    EXPECT_LT(master.find("UserOpenAdhocNetworking=0"), master.find("[ChkSum]"));
    EXPECT_EQ(TsTestReadFile(m_strUser), master);

    // Every per-user default reads back through the typed operations.
    unsigned long number = 0;
    EXPECT_EQ(s.GetSetting(SETTING_INTERVAL, &number), ERROR_SUCCESS);
    EXPECT_EQ(number, 30000ul);
    char text[80];
    EXPECT_EQ(s.GetSetting(SETTING_DEF_EAP_SIM_ID, text, sizeof text), ERROR_SUCCESS);
    // rfind with position 0 is a prefix test: it accepts a match at the start of the text and
    // nowhere else.
    EXPECT_EQ(std::string(text).rfind("1{imsi}@mnc{mnc}.mcc{mcc}.", 0), 0u);
    EXPECT_LE(std::string(text).size(), 59u);
    unsigned char adapter = 0xFF;
    EXPECT_EQ(s.GetSetting(SETTING_SELECTED_ADAPTER, &adapter, 1ul), ERROR_SUCCESS);
    EXPECT_EQ(adapter, 0);
    // The user's file is now complete, so the reads above needed no further repair.
    EXPECT_TRUE(m_stRecorder.Take().empty());
    EXPECT_TRUE(m_stTraces.Take().empty());
}

// The master passes its checksum but lacks two keys. Copying it again cannot supply them, so the
// repair never takes hold and each read repeats it.
TEST_F(RepairTest, AKeyAbsentFromASoundMasterIsRepairedOnEveryRead) {
    CTolvarSettings s;
    ASSERT_TRUE(TolvarSettingsTestAccess::CreateDefaultSettings(s));
    WriteMaster(Without(Without(TsTestReadFile(m_strMaster), "HideTrayIcon"), "ImportPath"));
    m_stRecorder.Take();
    int flag = 3;
    // The repaired read misses and so does the flag read's own repair.
    EXPECT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag), ERROR_INVALID_DATA);
    // A failed flag read leaves the caller's variable alone, whereas the failed text read below
    // leaves the sentinel in the buffer.
    EXPECT_EQ(flag, 3);
    EXPECT_EQ(CountResets(m_stRecorder.Take()), 2u);
    char text[40];
    EXPECT_EQ(s.GetSetting(SETTING_IMPORT_PATH, text, sizeof text), ERROR_INVALID_DATA);
    EXPECT_STREQ(text, "<xdefaultx>");
    EXPECT_EQ(CountResets(m_stRecorder.Take()), 1u);
    // The raw integer read repairs once and then returns the caller's default, -1, as a DWORD. The
    // flag read above counted 2 because it adds a repair of its own.
    DWORD raw = TolvarSettingsTestAccess::QuenzaGetPrivateProfileInt(s, "KDA", "HideTrayIcon", -1, m_strUser.c_str());
    EXPECT_EQ(raw, 0xFFFFFFFFu);
    EXPECT_EQ(CountResets(m_stRecorder.Take()), 1u);
    EXPECT_TRUE(m_stTraces.Take().empty());
}

// Here the user's file alone is damaged and the master still has the key, so one repair is enough.
// The read that triggers it fills the buffer but reports not-found; success comes with the next
// read.
TEST_F(RepairTest, TextFoundOnlyAfterTheRepairAnswersNotFoundThenSuccess) {
    CTolvarSettings s;
    ASSERT_TRUE(TolvarSettingsTestAccess::CreateDefaultSettings(s));
    ASSERT_EQ(TolvarSettingsTestAccess::CopyUserSettings(s, FALSE), ERROR_SUCCESS);
    ASSERT_TRUE(TsTestWriteFile(m_strUser, Without(TsTestReadFile(m_strUser), "ExportPath")));
    // The copy made during setup posted its own notice, which would otherwise be counted below.
    m_stRecorder.Take();
    char text[40] = "";
    EXPECT_EQ(s.GetSetting(SETTING_EXPORT_PATH, text, sizeof text), ERROR_NOT_FOUND);
    EXPECT_STREQ(text, "C:\\");
    EXPECT_EQ(CountResets(m_stRecorder.Take()), 1u);
    EXPECT_EQ(s.GetSetting(SETTING_EXPORT_PATH, text, sizeof text), ERROR_SUCCESS);
    EXPECT_TRUE(m_stRecorder.Take().empty());

    // An empty value is a value: no repair.
    ASSERT_TRUE(TsWritePrivateProfileString("KDA", "ExportPath", "", m_strUser.c_str()));
    EXPECT_EQ(s.GetSetting(SETTING_EXPORT_PATH, text, sizeof text), ERROR_SUCCESS);
    EXPECT_STREQ(text, "");
    // The sentinel itself stored as a value counts as missing.
    ASSERT_TRUE(TsWritePrivateProfileString("KDA", "ExportPath", "<xdefaultx>", m_strUser.c_str()));
    EXPECT_EQ(s.GetSetting(SETTING_EXPORT_PATH, text, sizeof text), ERROR_NOT_FOUND);
    EXPECT_STREQ(text, "C:\\");
    EXPECT_EQ(CountResets(m_stRecorder.Take()), 1u);
    // So does a number equal to the missing marker: the whole file is made anew.
    ASSERT_TRUE(TsWritePrivateProfileString("ZcfgSvc", "MSZCFG", "-1", m_strUser.c_str()));
    // 77 serves as a witness. Reading MSZCFG sets off the repair, and LaunchLowTime then reading 0
    // shows that the user's file was replaced, not just the one key.
    ASSERT_TRUE(TsWritePrivateProfileString("EOU", "LaunchLowTime", "77", m_strUser.c_str()));
    unsigned long number = 0;
    EXPECT_EQ(s.GetSetting(SETTING_MSZCFG, &number), ERROR_SUCCESS);
    EXPECT_EQ(number, 0ul);
    EXPECT_EQ(s.GetSetting(SETTING_LAUNCH_LOW_TIME, &number), ERROR_SUCCESS);
    EXPECT_EQ(number, 0ul);
}

// The stored checksum does not match, so the defaults are written into the existing file. A
// section without defaults survives, and HideTrayIcon goes from 1 to 0 in its old place.
TEST_F(RepairTest, ACorruptedMasterIsRebuiltAroundItsOtherKeys) {
    CTolvarSettings s(IT_SETTING_LOC_DEFAULT, 9, TRUE);
    ASSERT_TRUE(
        TsTestWriteFile(m_strMaster, "[Extra]\r\nKeep=me\r\n[KDA]\r\nHideTrayIcon=1\r\n[ChkSum]\r\nChksum=5\r\n"));
    EXPECT_EQ(TolvarSettingsTestAccess::CopyUserSettings(s, TRUE), ERROR_SUCCESS);
    auto traces = m_stTraces.Take();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].text, "Settings file corrupted. Create settings file with default settings!");
    EXPECT_TRUE(MasterSound());
    std::string master = TsTestReadFile(m_strMaster);
    EXPECT_EQ(master.find("[Extra]\r\nKeep=me\r\n[KDA]\r\nHideTrayIcon=0\r\n"), 0u);
    EXPECT_EQ(TsTestReadFile(m_strUser), master);
    EXPECT_EQ(CountResets(m_stRecorder.Take()), 1u);
}

TEST_F(RepairTest, CopyWithoutRebuildOfAMissingMasterFailsAndWritesNothing) {
    CTolvarSettings s;
    // With FALSE a missing master is not created, so the call fails before it makes any file and
    // has no reset to announce.
    EXPECT_EQ(TolvarSettingsTestAccess::CopyUserSettings(s, FALSE), E_FAIL);
    EXPECT_FALSE(TsTestFileExists(m_strMaster));
    EXPECT_FALSE(TsTestFileExists(m_strUser));
    EXPECT_TRUE(m_stRecorder.Take().empty());
}

TEST_F(RepairTest, AUserFolderThatCannotBeMadeEndsInFailureWithTheDefaultsRewritten) {
    CTolvarSettings s;
    ASSERT_TRUE(TolvarSettingsTestAccess::CreateDefaultSettings(s));
    // The value 1 differs from the default, so finding 0 later proves that the defaults were
    // written again. This direct write outdates the checksum; the next line stamps the same text
    // anew.
    ASSERT_TRUE(TsWritePrivateProfileString("KDA", "HideTrayIcon", "1", m_strMaster.c_str()));
    WriteMaster(TsTestReadFile(m_strMaster));
    // The user's folder is taken by a file: nothing can be copied into it.
    ASSERT_TRUE(TsTestWriteFile(m_strBin + kSep + "Settings", "not a folder"));
    EXPECT_EQ(TolvarSettingsTestAccess::CopyUserSettings(s, TRUE), E_FAIL);
    EXPECT_TRUE(MasterSound());
    EXPECT_NE(TsTestReadFile(m_strMaster).find("HideTrayIcon=0\r\n"), std::string::npos);
    // The recorder has not been emptied since setup, so this also shows that writing the master
    // posts nothing by itself; the notice goes with a copy that succeeds.
    EXPECT_TRUE(m_stRecorder.Take().empty());
    int flag = 4;
    EXPECT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag), ERROR_INVALID_DATA);
    EXPECT_EQ(flag, 4);
}

TEST_F(RepairTest, AMasterInABinFolderThatCannotBeWrittenIsNotStamped) {
    // The bin folder is a file: the first default cannot be written.
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "BinDir", Path("binfile")));
    ASSERT_TRUE(TsTestWriteFile(Path("binfile"), "x"));
    CTolvarSettings s;
    EXPECT_FALSE(TolvarSettingsTestAccess::CreateDefaultSettings(s));
    EXPECT_EQ(TolvarSettingsTestAccess::CopyUserSettings(s, TRUE), E_FAIL);
}

TEST_F(RepairTest, MissingItFileIsFilledWithItsDefaults) {
    CTolvarSettings s;
    int flag = -1;
    EXPECT_EQ(s.GetSetting(SETTING_CACHE_CREDENTIALS, &flag), ERROR_SUCCESS);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(CountResets(m_stRecorder.Take()), 1u);
    const std::string it = TsTestReadFile(m_strIt);
    struct Expect {
        const char* key;
        const char* value;
    };
    const Expect defaults[] = {
        {"DisableAllUI", "0"},
        {"DisableRfControl", "0"},
        {"XpInControl", "0"},
        {"CacheCredentials", "1"},
        {"UserXpEnable", "1"},
        {"Persistent", "1"},
        {"Prelogon", "1"},
        {"AppAutoLaunch", "0"},
        {"VOIP", "0"},
        {"1xAuthType", "0"},
        {"ITAdminTool", "0"},
        {"RadioAppLaunch", "1"},
        {"RadioMsgLaunch", "1"},
        {"AdhocNetworking", "0"},
        {"OpenAdhocNetworking", "0"},
        {"Tolvar11aRadio", "1"},
        {"UserExportImport", "0"},
        {"ProfileConnectivity", "0"},
        {"SecurityLevel", "0"},
        {"ZCSCoexistence", "0"},
        {"ShowUserAdhocSettings", "0"},
        {"CCXv4EapFastDisable", "0"},
        {"CCXv4FeaturesEnabled", "0"},
        {"GlobalWiFiManager", "0"},
    };
    size_t last = 0;
    for (const Expect& e : defaults) {
        SCOPED_TRACE(e.key);
        // Line breaks on both sides make the match exact: "AdhocNetworking=0" is not found inside
        // "OpenAdhocNetworking=0".
        size_t at = it.find(std::string("\r\n") + e.key + "=" + e.value + "\r\n");
        EXPECT_NE(at, std::string::npos);
        EXPECT_GT(at, last) << "written in table order";
        last = at;
    }
    EXPECT_EQ(it.find("SsoCiscoMode"), std::string::npos);

    // SsoCiscoMode has no default: every read runs the fill and still
    // misses; with every other default in place the fill writes nothing, so
    // no store reset is announced.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(s.GetSetting(SETTING_SSO_CISCO_MODE, &flag), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(m_stRecorder.Take().size(), 0u);
    }
    EXPECT_EQ(TsTestReadFile(m_strIt).find("SsoCiscoMode"), std::string::npos);
    // The IT text read answers not-found when the repair supplies nothing.
    char text[20];
    EXPECT_EQ(TolvarSettingsTestAccess::QuenzaItGetPrivateProfileString(s, "CHICKEN_BITS", "SsoCiscoMode", text,
                                                                        sizeof text, m_strIt.c_str()),
              ERROR_NOT_FOUND);
    EXPECT_EQ(TolvarSettingsTestAccess::QuenzaItGetPrivateProfileString(s, "CHICKEN_BITS", "Prelogon", text,
                                                                        sizeof text, m_strIt.c_str()),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "1");
}

// A present value is kept whether it differs from the default, is empty or is 259 characters long.
// The keys that are absent still get written, hence the one notice.
TEST_F(RepairTest, ItDefaultsKeepPresentValues) {
    ASSERT_TRUE(TsTestWriteFile(m_strIt, Ini("[IT_SETTINGS]\nDisableAllUI=1\nDisableRfControl=\n[CHICKEN_BITS]\n"
                                             "VOIP=0\nPrelogon=" +
                                             std::string(259, '9'))));
    CTolvarSettings s;
    EXPECT_TRUE(TolvarSettingsTestAccess::CreateDefaultItSettings(s));
    const std::string it = TsTestReadFile(m_strIt);
    EXPECT_NE(it.find("DisableAllUI=1\r\n"), std::string::npos);
    EXPECT_NE(it.find("DisableRfControl=\r\n"), std::string::npos);
    EXPECT_NE(it.find("Prelogon=" + std::string(259, '9')), std::string::npos);
    EXPECT_EQ(CountResets(m_stRecorder.Take()), 1u);

    // The return value tells whether the default was written. A stored value that differs from it
    // in letter case alone is rewritten, "aBC" to "Abc", while "1" against "0" stays.
    struct Case {
        const char* stored;  // null: missing
        const char* def;
        BOOL written;
        const char* after;
    };
    const Case cases[] = {
        {nullptr, "Abc", TRUE, "Abc"}, {"aBC", "Abc", TRUE, "Abc"}, {"1", "0", FALSE, "1"},
        {"", "0", FALSE, ""},          {"0", "0", FALSE, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def);
        const std::string file = Path("one.ini");
        // Each row starts without a file, so no value carries over from the row before.
        std::remove(file.c_str());
        if (c.stored) {
            ASSERT_TRUE(TsWritePrivateProfileString("S", "K", c.stored, file.c_str()));
        }
        EXPECT_EQ(TolvarSettingsTestAccess::SetDefaultSetting(s, "S", "K", c.def, file.c_str()), c.written);
        char buf[16] = "";
        TsGetPrivateProfileString("S", "K", "<none>", buf, sizeof buf, file.c_str());
        EXPECT_STREQ(buf, c.after);
    }
}

// Bit 0x00080000 in FeatureSet2 makes the default 1; without it the default is 0. Each pass sets
// the registry again and drops the IT file so that the default is chosen afresh.
TEST_F(RepairTest, TheCcxFeatureFlagDecidesItsDefault) {
    for (unsigned long featureSet2 : {0x00080000ul, 0ul}) {
        SCOPED_TRACE(featureSet2);
        Install(true, featureSet2);
        std::remove(m_strIt.c_str());
        CTolvarSettings s;
        int flag = -1;
        EXPECT_EQ(s.GetSetting(SETTING_CCXV4_FEATURES_ENABLED, &flag), ERROR_SUCCESS);
        EXPECT_EQ(flag, featureSet2 ? 1 : 0);
        // A present value stays whatever the flag says.
        ASSERT_TRUE(TsWritePrivateProfileString("CHICKEN_BITS", "CCXv4FeaturesEnabled", featureSet2 ? "0" : "1",
                                                m_strIt.c_str()));
        TolvarSettingsTestAccess::CreateDefaultItSettings(s);
        EXPECT_EQ(s.GetSetting(SETTING_CCXV4_FEATURES_ENABLED, &flag), ERROR_SUCCESS);
        EXPECT_EQ(flag, featureSet2 ? 0 : 1);
    }
}
