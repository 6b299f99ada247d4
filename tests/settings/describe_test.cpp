// The describing interface from C++, against the catalogue and the default
// tables: what it tells is what the library's own checks and repairs do.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "TolvarDescribe.h"
#include "profile.h"
#include "settings/catalogue.h"
#include "settings/settings_fixture.h"
#include "upkeep/default_table.h"

namespace {

// Tests the describing interface by comparing what it says with the catalogue, the default tables
// and the validity checks behind the writes, and then by acting on it. The helpers turn one call
// into a value that can be compared, and the fixture installs a sandbox before each test. Tests
// that need stores on disk call Provision first, whose read makes the master and per-user files,
// and then edit those files directly to set up a state. Loads and resets are judged by three
// things together: the outcome on each value, the bytes of the store files and the broadcasts
// recorded. Take is called after the preparation so that its posts do not count.
TOLVAR_SETTING_INFO Info(int id) {
    TOLVAR_SETTING_INFO info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    EXPECT_EQ(TolvarDescribeSetting(id, &info), ERROR_SUCCESS) << id;
    return info;
}

// A failed read comes back as text such as "error 1168", so a comparison with the expected value
// fails and shows the code at the same time.
std::string ValueText(CTolvarSettings& s, int id) {
    char text[TOLVAR_VALUE_TEXT_SIZE] = "";
    const long r = TolvarGetValueText(s, id, text, sizeof text);
    return r == ERROR_SUCCESS ? std::string(text) : "error " + std::to_string(r);
}

// The structure is zeroed and given its size before the call. The check does not stop the test, so
// after a failure the caller gets whatever the call left in it.
TOLVAR_SETTING_ORIGIN OriginOf(CTolvarSettings& s, int id) {
    TOLVAR_SETTING_ORIGIN origin;
    std::memset(&origin, 0, sizeof origin);
    origin.cbSize = sizeof origin;
    EXPECT_EQ(TolvarGetSettingOrigin(s, id, &origin), ERROR_SUCCESS);
    return origin;
}

// Copying at most one byte less than the field into zeroed memory keeps the text terminated. A
// text too long for the field is cut without a word, so this helper does not suit tests of
// overlong values.
TOLVAR_STORE_VALUE Value(int id, const char* text) {
    TOLVAR_STORE_VALUE v;
    std::memset(&v, 0, sizeof v);
    v.nSetting = id;
    std::strncpy(v.szValue, text, sizeof v.szValue - 1);
    return v;
}

}  // namespace

// Install runs after the base SetUp, so every test starts with an installation but without the
// files that a first read makes. Tests that need those files call Provision, whose read of
// HideTrayIcon must give the default "0".
class DescribeTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Install();
    }
    // Master and per-user file made from the defaults, as a first read does.
    void Provision(CTolvarSettings& s) { ASSERT_EQ(ValueText(s, SETTING_HIDE_TRAY_ICON), "0"); }

    // Holds the posts made since the last Take. Tests empty it just before the step they examine,
    // and an empty result afterwards shows that the step announced nothing.
    BroadcastRecorder m_stRecorder;
};

TEST_F(DescribeTest, EverySettingIsDescribedAsTheCatalogueHasIt) {
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    // The counts must agree first, because the loop uses the catalogue's index to ask the
    // interface. The order must be the same too, as entry i is compared with description i.
    ASSERT_EQ(TolvarGetSettingCount(), count);
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        const TsCatalogueEntry& e = entries[i];
        SCOPED_TRACE(e.key);
        TOLVAR_SETTING_INFO info;
        std::memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        ASSERT_EQ(TolvarGetSettingAt(static_cast<TOLVAR_DWORD>(i), &info), ERROR_SUCCESS);
        EXPECT_EQ(info.nSetting, static_cast<int>(e.id));
        EXPECT_STREQ(info.szName, e.enumerator);
        EXPECT_STREQ(info.szKey, e.key);
        // Both are null for a registry setting. Testing for null rather than comparing text lets
        // one line cover settings with and without a section.
        EXPECT_EQ(info.szSection == nullptr, e.section == nullptr);
        EXPECT_EQ(info.nKind, static_cast<int>(e.kind));
        EXPECT_EQ(info.nStore, static_cast<int>(e.store));
        EXPECT_EQ((info.dwFlags & TOLVAR_INFO_READ_ONLY) != 0, e.store == TS_STORE_SYSTEM);
        // The search gets the key without its section, so two catalogue entries with the same key
        // would make one of them impossible to find and fail here.
        int found = -1;
        EXPECT_EQ(TolvarFindSetting(e.key, &found), ERROR_SUCCESS);
        EXPECT_EQ(found, static_cast<int>(e.id));
        // The set refuses a name it already holds, so a second setting with the same enumerator
        // name fails at its own entry.
        EXPECT_TRUE(names.insert(info.szName).second);
    }
    TOLVAR_SETTING_INFO info;
    info.cbSize = sizeof info;
    // Indexes run from 0 to count - 1, so count itself is the first that must be refused.
    EXPECT_EQ(TolvarGetSettingAt(static_cast<TOLVAR_DWORD>(count), &info), ERROR_NOT_FOUND);
    for (int id : {-1, 7, 216, 417, 418, 601}) EXPECT_EQ(TolvarDescribeSetting(id, &info), ERROR_NOT_FOUND) << id;
}

// The range the interface gives is the one the number write applies: its
// ends are taken, one past them refused.
TEST_F(DescribeTest, NumberRangesAreTheOnesTheWritesApply) {
    CTolvarSettings s;
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].kind != SETTING_TYPE_DWORD) continue;
        const TOLVAR_SETTING_INFO info = Info(static_cast<int>(entries[i].id));
        SCOPED_TRACE(info.szKey);
        const long id = static_cast<long>(entries[i].id);
        // Interval shows the pattern: its range is 10000 to 2147483647, so the write check must
        // take both of those and refuse 9999 and 2147483648.
        EXPECT_TRUE(TolvarSettingsTestAccess::IsDwordSettingValid(s, id, info.dwMinimum));
        EXPECT_TRUE(TolvarSettingsTestAccess::IsDwordSettingValid(s, id, info.dwMaximum));
        // With a minimum of 0 there is no smaller unsigned number: subtracting 1 would wrap to a
        // huge one and say nothing about the lower end.
        if (info.dwMinimum > 0) {
            EXPECT_FALSE(TolvarSettingsTestAccess::IsDwordSettingValid(s, id, info.dwMinimum - 1));
        }
        EXPECT_FALSE(TolvarSettingsTestAccess::IsDwordSettingValid(s, id, info.dwMaximum + 1ul));
        const std::string max = std::to_string(info.dwMaximum);
        EXPECT_EQ(TolvarCheckValueText(static_cast<int>(id), max.c_str(), nullptr, 0), ERROR_SUCCESS);
        // The maximum is widened before 1 is added, so the sum cannot wrap to a small number that
        // the text check might accept.
        const std::string past = std::to_string(static_cast<unsigned long long>(info.dwMaximum) + 1);
        EXPECT_EQ(TolvarCheckValueText(static_cast<int>(id), past.c_str(), nullptr, 0), ERROR_INVALID_PARAMETER);
        // The rule in words names the same bounds.
        char words[128] = "";
        EXPECT_EQ(TolvarGetValueRuleText(static_cast<int>(id), words, sizeof words), ERROR_SUCCESS);
        EXPECT_EQ(std::string(words), std::to_string(info.dwMinimum) + " to " + max);
    }
    // An unknown identifier must leave the caller's buffer as it was, whereas a known setting with
    // no buffer at all is a parameter error.
    char untouched[8] = "same";
    EXPECT_EQ(TolvarGetValueRuleText(999, untouched, sizeof untouched), ERROR_NOT_FOUND);
    EXPECT_STREQ("same", untouched);
    EXPECT_EQ(TolvarGetValueRuleText(SETTING_INTERVAL, nullptr, 0), ERROR_INVALID_PARAMETER);
    // The text limits are the ones of the text write.
    for (int id : {SETTING_IMPORT_PATH, SETTING_DEF_EAP_SIM_ID}) {
        const TOLVAR_SETTING_INFO info = Info(id);
        // One text is exactly as long as the limit and the other one character longer, which pins
        // the limit as inclusive.
        std::string fits(info.dwMaxLength, 'x');
        std::string over(info.dwMaxLength + 1, 'x');
        // The check takes a pointer to writable characters, hence the address of the first
        // character instead of c_str(). The string keeps its terminator behind the last one.
        EXPECT_TRUE(TolvarSettingsTestAccess::IsSzSettingValid(s, id, &fits[0]));
        EXPECT_FALSE(TolvarSettingsTestAccess::IsSzSettingValid(s, id, &over[0]));
        EXPECT_EQ(TolvarCheckValueText(id, over.c_str(), nullptr, 0), ERROR_INVALID_PARAMETER);
        // The marker of a missing key is no value, for the check and the write.
        char why[128] = "";
        EXPECT_EQ(TolvarCheckValueText(id, TOLVAR_MISSING_TEXT, why, sizeof why), ERROR_INVALID_PARAMETER);
        EXPECT_STREQ(why, "the text \"<xdefaultx>\" marks a missing value and is never stored");
        EXPECT_EQ(TolvarSetValueText(s, id, TOLVAR_MISSING_TEXT), ERROR_INVALID_PARAMETER);
        // The two literals join into "x<xdefaultx>". It is accepted, so the marker is refused as a
        // whole value and not wherever it occurs inside a longer one.
        EXPECT_EQ(TolvarCheckValueText(id, "x" TOLVAR_MISSING_TEXT, nullptr, 0), ERROR_SUCCESS);
    }
    EXPECT_EQ(Info(SETTING_SELECTED_ADAPTER).dwMaxLength, 127u);
}

TEST_F(DescribeTest, DefaultsAreTheTablesTheRepairsWrite) {
    // These two stores have a table of built-in defaults to compare with. Settings from the other
    // stores are checked at the end of the test to have no default.
    for (TsStore store : {TS_STORE_USER, TS_STORE_IT}) {
        size_t count = 0;
        const TsDefaultRow* rows = store == TS_STORE_USER ? TsUserDefaultRows(&count) : TsItDefaultRows(&count);
        for (size_t i = 0; i < count; ++i) {
            int id = -1;
            ASSERT_EQ(TolvarFindSetting(rows[i].key, &id), ERROR_SUCCESS) << rows[i].key;
            const TOLVAR_SETTING_INFO info = Info(id);
            SCOPED_TRACE(info.szKey);
            EXPECT_NE(info.dwFlags & TOLVAR_INFO_HAS_DEFAULT, 0u);
            char text[TOLVAR_VALUE_TEXT_SIZE];
            int source = -1;
            // A built-in default can be asked for without a settings object. The source is
            // reported separately because other kinds of default, such as the master file's, may
            // give another answer.
            ASSERT_EQ(TolvarGetDefault(nullptr, id, TOLVAR_DEFAULT_BUILT_IN, text, sizeof text, &source),
                      ERROR_SUCCESS);
            EXPECT_EQ(source, TOLVAR_DEFAULT_BUILT_IN);
            if (rows[i].value) {
                EXPECT_STREQ(info.szDefault, rows[i].value);
                EXPECT_STREQ(text, rows[i].value);
            } else {
                // A row without a value means that the default depends on the machine. The
                // description then has the flag and no text, while asking for the default itself
                // works out a value.
                EXPECT_NE(info.dwFlags & TOLVAR_INFO_DEFAULT_MACHINE, 0u);
                EXPECT_EQ(info.szDefault, nullptr);
                EXPECT_STREQ(text, "0");  // no CCX feature flag in this installation
            }
        }
    }
    // One setting from each of the IT-policy, adapter-defaults, IT-tool and system stores.
    // SsoCiscoMode matters most: it is in a store that has a default table but has no default of
    // its own.
    for (int id : {SETTING_SSO_CISCO_MODE, SETTING_THROUGHPUT, SETTING_PROFILE_ON_TOP, SETTING_BIN_DIR}) {
        EXPECT_EQ(Info(id).dwFlags & TOLVAR_INFO_HAS_DEFAULT, 0u) << id;
    }
}

TEST_F(DescribeTest, OriginSaysWhereAReadWouldTakeTheValueFrom) {
    CTolvarSettings s;
    Provision(s);
    TsStorePaths paths = PathsOf(s);
    // Changed by hand: a per-user key taken out, a flag broken, an IT key
    // out (it has a default), another broken (the fill keeps it).
    ASSERT_TRUE(TsWritePrivateProfileString("ZcfgSvc", "Interval", "", paths.user));
    std::string user = TsTestReadFile(paths.user);
    // Writing an empty value leaves the line "Interval=" behind, which is a key with an empty
    // value and not a missing key. Removing the whole line, 11 characters with its line end, makes
    // it missing. If the line were not there, erase would throw and the test would fail at once.
    user.erase(user.find("Interval="), std::strlen("Interval=\r\n"));
    TsTestWriteFile(paths.user, user);
    ASSERT_TRUE(TsWritePrivateProfileString("KDA", "HideAlerts", "7", paths.user));
    ASSERT_TRUE(TsWritePrivateProfileString("CHICKEN_BITS", "VOIP", "3", paths.it));
    struct Case {
        int id;
        int origin;
        std::string file;
    };
    // HideAlerts holds 7, which no flag may hold, so a read falls back to the master file. VOIP
    // holds 3 and counts as missing, because the fill leaves a key that is present alone, so its
    // default does not come into play. CacheCredentials has no key at all, so its built-in default
    // applies. This works because no IT setting has been read yet: a read would have filled the
    // file, and the origin would be the store.
    const Case cases[] = {
        {SETTING_HIDE_TRAY_ICON, TOLVAR_ORIGIN_STORE, paths.user},
        {SETTING_INTERVAL, TOLVAR_ORIGIN_MASTER, paths.master},
        {SETTING_HIDE_ALERTS, TOLVAR_ORIGIN_MASTER, paths.master},
        {SETTING_CACHE_CREDENTIALS, TOLVAR_ORIGIN_BUILT_IN, paths.it},
        {SETTING_VOIP, TOLVAR_ORIGIN_MISSING, paths.it},
        {SETTING_SSO_CISCO_MODE, TOLVAR_ORIGIN_MISSING, paths.it},
        {SETTING_THROUGHPUT, TOLVAR_ORIGIN_MISSING, paths.adapter},
        {SETTING_INSTALL_DIR, TOLVAR_ORIGIN_REGISTRY, "HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless\\InstallDir"},
        {SETTING_RF_TOGGLE_APP, TOLVAR_ORIGIN_MISSING, "HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless\\RfToggleApp"},
    };
    const std::string before = TsTestReadFile(paths.user);
    m_stRecorder.Take();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const TOLVAR_SETTING_ORIGIN o = OriginOf(s, c.id);
        EXPECT_EQ(o.nOrigin, c.origin);
        EXPECT_EQ(std::string(o.szFile), c.file);
    }
    // The origin also gives the text found in the store when it is not the value a read would use.
    // Here a read takes the master's value, but the rejected "7" is still shown.
    EXPECT_STREQ(OriginOf(s, SETTING_HIDE_ALERTS).szStored, "7");
    EXPECT_STREQ(OriginOf(s, SETTING_INSTALL_DIR).szStored, m_strInstall.c_str());
    // Asking changed nothing.
    EXPECT_EQ(TsTestReadFile(paths.user), before);
    EXPECT_TRUE(m_stRecorder.Take().empty());
}

TEST_F(DescribeTest, ALoadWithOneBadValueWritesNothing) {
    CTolvarSettings s;
    Provision(s);
    TsStorePaths paths = PathsOf(s);
    const std::string user = TsTestReadFile(paths.user);
    const std::string it = TsTestReadFile(paths.it);
    m_stRecorder.Take();
    // Entries 0 and 1 are good and would change two different stores. Entry 2 breaks the rule for
    // flags, and entry 3 repeats the setting of entry 0 with a valid number, so the repetition
    // alone is its fault.
    TOLVAR_STORE_VALUE values[] = {Value(SETTING_INTERVAL, "40000"), Value(SETTING_VOIP, "1"),
                                   Value(SETTING_HIDE_ALERTS, "2"), Value(SETTING_INTERVAL, "50000")};
    char problems[512];
    EXPECT_EQ(TolvarLoadValues(s, values, 4, problems, sizeof problems), ERROR_INVALID_DATA);
    // The load goes on after the first problem and lists them all in the order of the array, with
    // indexes from 0. The repetition is reported at the later entry and points back to the first.
    EXPECT_STREQ(problems,
                 "values[2]: HideAlerts: a flag takes 0 or 1, not \"2\"\n"
                 "values[3]: Interval is given twice (also on values[0])\n");
    // Entries 0 and 1 come before the bad ones, so unchanged files show that all values are
    // checked before the first is written.
    EXPECT_EQ(TsTestReadFile(paths.user), user);
    EXPECT_EQ(TsTestReadFile(paths.it), it);
    EXPECT_TRUE(m_stRecorder.Take().empty());

    // Two stores, each changed once; values already stored stay unwritten.
    TOLVAR_STORE_VALUE good[] = {Value(SETTING_INTERVAL, "40000"), Value(SETTING_VOIP, "1"),
                                 Value(SETTING_HIDE_TRAY_ICON, "0")};
    EXPECT_EQ(TolvarLoadValues(s, good, 3, problems, sizeof problems), ERROR_SUCCESS);
    EXPECT_EQ(good[0].nOutcome, TOLVAR_OUTCOME_CHANGED);
    EXPECT_EQ(good[1].nOutcome, TOLVAR_OUTCOME_CHANGED);
    // Provision left HideTrayIcon at "0", so loading "0" again is no change, and the setting has
    // no post among the two below.
    EXPECT_EQ(good[2].nOutcome, TOLVAR_OUTCOME_UNCHANGED);
    EXPECT_EQ(ValueText(s, SETTING_INTERVAL), "40000");
    EXPECT_EQ(ValueText(s, SETTING_VOIP), "1");
    const auto posts = m_stRecorder.Take();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].wParam, static_cast<DWORD>(SETTING_INTERVAL));
    EXPECT_EQ(posts[0].lParam, 40000u);
    EXPECT_EQ(posts[1].wParam, static_cast<DWORD>(SETTING_VOIP));
}

// A load that meets a store it cannot write puts the stores it wrote before
// back to their bytes, and a store that had no file has none again.
TEST_F(DescribeTest, ALoadThatFailsAtALaterStoreSetsTheEarlierOnesBack) {
    CTolvarSettings s;
    Provision(s);
    const TsStorePaths paths = PathsOf(s);
    ASSERT_EQ(ValueText(s, SETTING_VOIP), "0");  // the IT fill makes the IT-policy file
    // The IT-tool file cannot be written while a folder stands in its place.
    // On Windows it lives in the machine's common data folder, beyond the
    // sandbox, so whatever was there is put back afterwards.
    const TsTestPutBackFile putBack(paths.itTool);
    // The guard above is made before the folder is cleared, since afterwards there would be
    // nothing left for it to put back.
    TsTestRemoveTree(paths.itTool);
    ASSERT_TRUE(TsTestMakeDirs(paths.itTool));
    for (bool itFile : {true, false}) {
        SCOPED_TRACE(itFile ? "IT-policy file present" : "no IT-policy file");
        // In the second pass the load itself creates the IT-policy file, so setting it back means
        // removing it and not writing old bytes.
        if (!itFile) TsTestRemoveTree(paths.it);
        const std::string user = TsTestReadFile(paths.user);
        const std::string it = TsTestReadFile(paths.it);
        m_stRecorder.Take();
        // HideTrayIcon and VOIP really change the per-user and IT-policy stores, Interval already
        // has its default 30000, and ExportOption belongs to the IT-tool store, which fails. The
        // outcomes below therefore differ: set back, set back, unchanged and not written.
        TOLVAR_STORE_VALUE values[] = {Value(SETTING_HIDE_TRAY_ICON, "1"), Value(SETTING_VOIP, "1"),
                                       Value(SETTING_INTERVAL, "30000"), Value(SETTING_EXPORT_OPTION, "2")};
        char problems[1024] = "";
        EXPECT_EQ(TolvarLoadValues(s, values, 4, problems, sizeof problems), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(values[0].nOutcome, TOLVAR_OUTCOME_SET_BACK);
        EXPECT_EQ(values[1].nOutcome, TOLVAR_OUTCOME_SET_BACK);
        EXPECT_EQ(values[2].nOutcome, TOLVAR_OUTCOME_UNCHANGED);
        EXPECT_EQ(values[3].nOutcome, TOLVAR_OUTCOME_NOT_WRITTEN);
        const std::string text = problems;
        EXPECT_NE(text.find("the IT-tool store could not be written ("), std::string::npos) << text;
        // The stores are set back in reverse order, the last one written first.
        EXPECT_NE(text.find("the IT-policy store is set back as it was\nthe per-user store is set back as it was\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(TsTestReadFile(paths.user), user);
        EXPECT_EQ(TsTestReadFile(paths.it), it);
        // A missing file reads as empty text, so equal contents cannot tell a missing file from an
        // empty one. This check can.
        EXPECT_EQ(TsTestFileExists(paths.it), itFile);
        // Changes that were taken back must not have been announced, so listeners are not told of
        // values that no longer hold.
        EXPECT_TRUE(m_stRecorder.Take().empty());
    }
}

TEST_F(DescribeTest, ResettingTheItStoreLeavesWhatHasNoDefault) {
    CTolvarSettings s;
    Provision(s);
    TsStorePaths paths = PathsOf(s);
    ASSERT_EQ(ValueText(s, SETTING_VOIP), "0");  // the IT fill
    ASSERT_EQ(TolvarSetValueText(s, SETTING_VOIP, "1"), ERROR_SUCCESS);
    ASSERT_EQ(TolvarSetValueText(s, SETTING_SSO_CISCO_MODE, "1"), ERROR_SUCCESS);
    ASSERT_EQ(TolvarSetValueText(s, SETTING_SECURITY_LEVEL, "2"), ERROR_SUCCESS);
    m_stRecorder.Take();
    TOLVAR_STORE_VALUE values[TOLVAR_MAX_STORE_SETTINGS];
    TOLVAR_DWORD written = 0;
    // Room for 3 results is too little, and the call answers with the number needed, 25, which is
    // one for each IT-policy setting. The later count of two changes also shows that this refused
    // call had reset nothing.
    EXPECT_EQ(TolvarResetStore(s, TOLVAR_STORE_IT, values, 3, &written), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(written, 25u);
    ASSERT_EQ(TolvarResetStore(s, TOLVAR_STORE_IT, values, TOLVAR_MAX_STORE_SETTINGS, &written), ERROR_SUCCESS);
    ASSERT_EQ(written, 25u);
    int changed = 0;
    for (TOLVAR_DWORD i = 0; i < written; ++i) {
        if (values[i].nOutcome == TOLVAR_OUTCOME_CHANGED) ++changed;
        if (values[i].nSetting == SETTING_SSO_CISCO_MODE) {
            EXPECT_EQ(values[i].nOutcome, TOLVAR_OUTCOME_NO_DEFAULT);
        }
    }
    // VOIP goes from 1 to 0 and SecurityLevel from 2 to 0. SsoCiscoMode was set as well, but
    // having no default it keeps its 1 and is not counted.
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(ValueText(s, SETTING_VOIP), "0");
    EXPECT_EQ(ValueText(s, SETTING_SECURITY_LEVEL), "0");
    EXPECT_EQ(ValueText(s, SETTING_SSO_CISCO_MODE), "1");
    EXPECT_EQ(m_stRecorder.Take().size(), 2u);
    // One replace: the file holds the whole reset at once.
    EXPECT_NE(TsTestReadFile(paths.it).find("VOIP=0\r\n"), std::string::npos);
    // The adapter-defaults store has no defaults to return to, so a reset of it is refused as a
    // whole.
    EXPECT_EQ(TolvarResetStore(s, TOLVAR_STORE_ADAPTER, nullptr, 0, nullptr), ERROR_INVALID_PARAMETER);
}

// A user setting goes back to the master file's value, which an installer
// may have changed; a master that fails its checksum gives way to the
// built-in default.
TEST_F(DescribeTest, AResetTakesTheMasterValueWhileTheMasterIsSound) {
    CTolvarSettings s;
    Provision(s);
    TsStorePaths paths = PathsOf(s);
    ASSERT_TRUE(TsWritePrivateProfileString("ZcfgSvc", "Interval", "45000", paths.master));
    // The edit above makes the master's checksum wrong. Without a new stamp the master would count
    // as corrupt, and the reset would give the built-in 30000 instead of 45000.
    CUserSettings stamp;
    stamp.SetChecksum(paths.master);
    ASSERT_EQ(TolvarSetValueText(s, SETTING_INTERVAL, "50000"), ERROR_SUCCESS);
    TOLVAR_STORE_VALUE result;
    ASSERT_EQ(TolvarResetSetting(s, SETTING_INTERVAL, &result), ERROR_SUCCESS);
    EXPECT_STREQ(result.szValue, "45000");
    EXPECT_EQ(result.nSource, TOLVAR_DEFAULT_MASTER);
    ASSERT_TRUE(TsWritePrivateProfileString("ZcfgSvc", "Interval", "46000", paths.master));  // checksum now wrong
    char text[TOLVAR_VALUE_TEXT_SIZE];
    // Asking for the master's default by name reports the bad checksum, while the reset below goes
    // on with the built-in value and says so in its source.
    EXPECT_EQ(TolvarGetDefault(s, SETTING_INTERVAL, TOLVAR_DEFAULT_MASTER, text, sizeof text, nullptr), ERROR_CRC);
    ASSERT_EQ(TolvarResetSetting(s, SETTING_INTERVAL, &result), ERROR_SUCCESS);
    EXPECT_STREQ(result.szValue, "30000");
    EXPECT_EQ(result.nSource, TOLVAR_DEFAULT_BUILT_IN);
    EXPECT_EQ(ValueText(s, SETTING_INTERVAL), "30000");
}

TEST_F(DescribeTest, WritabilityAndItsReason) {
    CTolvarSettings s;
    char why[512];
    Provision(s);
    EXPECT_EQ(TolvarIsWritable(s, SETTING_HIDE_TRAY_ICON, why, sizeof why), ERROR_SUCCESS);
    EXPECT_EQ(TolvarIsWritable(s, SETTING_BIN_DIR, why, sizeof why), ERROR_INVALID_DATA);
    EXPECT_STREQ(why, "a read-only system setting");
    EXPECT_EQ(TolvarIsWritable(s, 216, why, sizeof why), ERROR_NOT_FOUND);
}

// The store keeps no length, but its text has two digits a byte: a value
// text read gives every byte written, zero bytes at the end too, and a read
// of that many bytes gives them all.
TEST_F(DescribeTest, ABinaryValueReadsBackWithEveryByteItsStoreHolds) {
    CTolvarSettings s;
    Provision(s);
    std::vector<unsigned char> longest(127, 0xab);
    // The longest value ends in a zero byte, so a read that drops trailing zeros would come out
    // one byte short at the size limit too.
    longest.back() = 0;
    const std::vector<std::vector<unsigned char>> values = {
        {0x01, 0x02, 0xfe, 0x00}, {0x0a, 0x00, 0x00}, {0x00}, {}, longest};
    for (const std::vector<unsigned char>& bytes : values) {
        std::string hex;
        for (unsigned char b : bytes) {
            // The high four bits come first, so the bytes 01 02 fe 00 give the text "0102fe00".
            hex += "0123456789abcdef"[b >> 4];
            hex += "0123456789abcdef"[b & 15];
        }
        SCOPED_TRACE(hex.substr(0, 16));
        // An empty vector may give a null data pointer. This byte gives the call a valid address
        // with length 0, so the case tests an empty value and not a null argument.
        unsigned char none = 0;
        std::vector<unsigned char> data(bytes);
        ASSERT_EQ(s.SetSetting(SETTING_SELECTED_ADAPTER, data.empty() ? &none : data.data(),
                               static_cast<unsigned long>(data.size())),
                  ERROR_SUCCESS);
        EXPECT_EQ(ValueText(s, SETTING_SELECTED_ADAPTER), hex);
        // The buffer has one byte more than is asked for, filled with 0x5a. If that byte changes,
        // the read wrote past the requested length.
        std::vector<unsigned char> back(bytes.size() + 1, 0x5a);
        ASSERT_EQ(s.GetSetting(SETTING_SELECTED_ADAPTER, back.data(), static_cast<unsigned long>(bytes.size())),
                  ERROR_SUCCESS);
        EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.end() - 1), bytes);
        EXPECT_EQ(back.back(), 0x5a);  // nothing past the length asked for
    }
}

// Before anything is read the per-user folder is missing, and the first read
// or write makes it: what writable answers then is what a write finds.
TEST_F(DescribeTest, WritabilityBeforeThePerUserFolderExistsIsWhatAWriteFinds) {
    // Both separators are searched for, so the folder is found from a Windows path as well as a
    // POSIX one.
    const std::string folder = m_strUser.substr(0, m_strUser.find_last_of("\\/"));
    struct Case {
        const char* name;
        bool fileInTheWay;  // a plain file stands where the folder would be made
        long writable;
    };
    const Case cases[] = {{"folder missing", false, ERROR_SUCCESS}, {"a file in its place", true, ERROR_ACCESS_DENIED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsTestRemoveTree(folder);
        if (c.fileInTheWay) {
            ASSERT_TRUE(TsTestWriteFile(folder, "not a folder"));
        }
        CTolvarSettings s;
        char why[512] = "";
        // This must come before the write. A successful write makes the folder, and the question
        // would then be about a folder that exists.
        EXPECT_EQ(TolvarIsWritable(s, SETTING_HIDE_TRAY_ICON, why, sizeof why), c.writable) << why;
        const long written = s.SetSetting(SETTING_HIDE_TRAY_ICON, 1);
        // The two calls must agree on success or failure, but the error codes may differ. The code
        // from the write is shown if they disagree.
        EXPECT_EQ(written == ERROR_SUCCESS, c.writable == ERROR_SUCCESS) << written;
        if (c.fileInTheWay) {
            EXPECT_NE(std::string(why).find("does not exist yet, and this user cannot make it"), std::string::npos)
                << why;
            TsTestRemoveTree(folder);
        } else {
            // The read shows that the write made the missing folder and stored the value there,
            // and did not merely report success.
            EXPECT_EQ(ValueText(s, SETTING_HIDE_TRAY_ICON), "1");
        }
    }
}

TEST_F(DescribeTest, ParsingReportsEveryProblemWithItsLine) {
    const std::string text =
        "; a comment\r\n# another\r\n[KDA]\r\nHideTrayIcon=1\r\nHideTrayIcon=0\r\nInterval=30000\r\n"
        "[ZcfgSvc]\r\nNoSuchKey=1\r\nnot a line\r\n[ZcfgSvc\r\nInterval=9\r\nBinDir=x\r\n";
    TOLVAR_STORE_VALUE values[8];
    TOLVAR_DWORD count = 0;
    char problems[1024];
    EXPECT_EQ(TolvarParseStoreText(text.data(), static_cast<TOLVAR_DWORD>(text.size()), values, 8, &count, problems,
                                   sizeof problems),
              ERROR_INVALID_DATA);
    // Lines are counted from 1, and comments and headers count too, so the numbers match what an
    // editor shows. The whole text is compared, so an extra, missing or reordered message fails.
    EXPECT_STREQ(problems,
                 "line 5: HideTrayIcon is given twice (also on line 4)\n"
                 "line 6: Interval belongs in [ZcfgSvc], not [KDA]\n"
                 "line 8: unknown setting \"NoSuchKey\"\n"
                 "line 9: not a KEY=VALUE line\n"
                 "line 10: a section header ends with ]\n"
                 "line 11: Interval: the value must be 10000 to 2147483647, not 9\n"
                 "line 12: BinDir is a read-only system setting\n");
}

// What each C result code is called, for every code the interface answers.
TEST_F(DescribeTest, ResultCodesHaveNamesAndTexts) {
    struct Case {
        long code;
        const char* name;
    };
    const Case cases[] = {
        {0, "ERROR_SUCCESS"},           {2, "ERROR_FILE_NOT_FOUND"},          {5, "ERROR_ACCESS_DENIED"},
        {8, "ERROR_NOT_ENOUGH_MEMORY"}, {13, "ERROR_INVALID_DATA"},           {23, "ERROR_CRC"},
        {30, "ERROR_READ_FAULT"},       {87, "ERROR_INVALID_PARAMETER"},      {122, "ERROR_INSUFFICIENT_BUFFER"},
        {1168, "ERROR_NOT_FOUND"},      {static_cast<long>(E_FAIL), "E_FAIL"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(TolvarGetResultName(static_cast<TOLVAR_LONG>(c.code)), c.name);
        // The text for 4242, a code without a name, stands for the answer to unknown codes. A
        // listed code that gives the same text has no description of its own.
        EXPECT_STRNE(TolvarGetResultText(static_cast<TOLVAR_LONG>(c.code)),
                     TolvarGetResultText(static_cast<TOLVAR_LONG>(4242)));
    }
    EXPECT_EQ(TolvarGetResultName(4242), nullptr);
}
