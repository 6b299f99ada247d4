// The typed operations: the two roads of a request, result codes by cause,
// value rules, stored forms and broadcasts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "pathsep.h"
#include "profile.h"
#include "settings/settings_fixture.h"

namespace {
const std::string kSep = TS_PATH_SEP_STR;

std::string ValueLine(const std::string& file, const std::string& key) {
    size_t at = file.find("\r\n" + key + "=");
    if (at == std::string::npos) return "<none>";
    size_t begin = at + 2;
    size_t end = file.find("\r\n", begin);
    return file.substr(begin, end - begin);
}
}  // namespace

class AccessTest : public SettingsTest {
protected:
    // The base fixture is set up first, since Install works on what it prepares.
    void SetUp() override {
        SettingsTest::SetUp();
        Install();
    }

    // A sound master file with the built-in defaults, copied to the user.
    void Provision(CTolvarSettings& s) {
        // The master has to exist before it can be copied. A failed ASSERT leaves only this
        // helper, and the calling test carries on.
        ASSERT_TRUE(TolvarSettingsTestAccess::CreateDefaultSettings(s));
        ASSERT_EQ(TolvarSettingsTestAccess::CopyUserSettings(s, FALSE), ERROR_SUCCESS);
    }

    // Hands over what was broadcast since the last call. Tests also call it and drop the result,
    // so that the next count covers just the step under test.
    std::vector<RecordedBroadcast> Posts() { return m_stRecorder.Take(); }

    // Being a member, it exists before SetUp runs and records from the start of each test.
    BroadcastRecorder m_stRecorder;
};

TEST_F(AccessTest, FlagReadWithNoUserFileCopiesTheMasterAndAnnouncesIt) {
    CTolvarSettings s;
    ASSERT_TRUE(TolvarSettingsTestAccess::CreateDefaultSettings(s));
    // Drops whatever creating the master posted; the single broadcast counted below then belongs
    // to the read.
    Posts();
    // 55 is not a flag value, so the 0 seen afterwards must have been stored by the read.
    int value = 55;
    EXPECT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0);
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    // Replacing the whole file is announced with the reset code instead of the id of the setting
    // that was read, and with no value.
    EXPECT_EQ(posts[0].wParam, static_cast<DWORD>(SETTINGS_RESET_NOTIFY));
    EXPECT_EQ(posts[0].lParam, 0u);
    EXPECT_EQ(TsTestReadFile(m_strUser), TsTestReadFile(m_strMaster));
}

TEST_F(AccessTest, FlagWriteStoresOneOrZeroAndBroadcastsTheValueAsPassed) {
    CTolvarSettings s;
    Provision(s);
    Posts();
    struct Case {
        int value;
        const char* stored;
    };
    // Storing and broadcasting treat the value differently. 5 is stored as 1 while the broadcast
    // carries 5; -7 is stored as 1 and travels as 4294967289, its 32-bit unsigned form.
    const Case cases[] = {{1, "1"}, {5, "1"}, {0, "0"}, {-7, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(s.SetSetting(SETTING_HIDE_TRAY_ICON, c.value), ERROR_SUCCESS);
        EXPECT_EQ(ValueLine(TsTestReadFile(m_strUser), "HideTrayIcon"), std::string("HideTrayIcon=") + c.stored);
        auto posts = Posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].wParam, static_cast<DWORD>(SETTING_HIDE_TRAY_ICON));
        EXPECT_EQ(posts[0].lParam, static_cast<DWORD>(c.value));
        int back = -1;
        EXPECT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &back), ERROR_SUCCESS);
        EXPECT_EQ(back, c.value ? 1 : 0);
    }
    // The change lands in its section.
    std::string file = TsTestReadFile(m_strUser);
    size_t kda = file.find("[KDA]");
    size_t key = file.find("HideTrayIcon=");
    // The start of the section after [KDA]. Searching from kda + 1 keeps it behind the header; if
    // [KDA] were the last section, npos would still compare greater than key.
    size_t next = file.find("\r\n[", kda + 1);
    EXPECT_TRUE(kda < key && key < next);
}

TEST_F(AccessTest, ItAdministrationObjectsWriteButDoNotBroadcast) {
    CTolvarSettings s(IT_SETTING_LOC_IT_ADMIN);
    Provision(s);
    // The per-user repair is announced in every location.
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].wParam, static_cast<DWORD>(SETTINGS_RESET_NOTIFY));
    // One accepted write of each kind (flag, number, text, binary) follows, so the silence checked
    // afterwards holds for all four.
    EXPECT_EQ(s.SetSetting(SETTING_HIDE_ALERTS, 1), ERROR_SUCCESS);
    EXPECT_EQ(s.SetSetting(SETTING_LAUNCH_LOW_TIME, 5ul), ERROR_SUCCESS);
    char path[] = "D:\\x";
    EXPECT_EQ(s.SetSetting(SETTING_IMPORT_PATH, path), ERROR_SUCCESS);
    unsigned char bytes[] = {1};
    EXPECT_EQ(s.SetSetting(SETTING_SELECTED_ADAPTER, bytes, 1ul), ERROR_SUCCESS);
    EXPECT_TRUE(Posts().empty());
    // An IT-policy repair is not announced either.
    ASSERT_TRUE(TsTestMakeDirs(m_strInstall + "IT Admin"));
    int flag = -1;
    EXPECT_EQ(s.GetSetting(SETTING_CACHE_CREDENTIALS, &flag), ERROR_SUCCESS);
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(Posts().empty());
}

// Each operation refuses what is not its own: the code, an untouched
// out-value, and no broadcast.
TEST_F(AccessTest, RefusalsByCause) {
    CTolvarSettings s;
    Provision(s);
    // Gives the IT file known content. It is compared byte for byte after the loop to show that no
    // refused operation touched it.
    ASSERT_TRUE(TsTestWriteFile(m_strIt, Ini("[CHICKEN_BITS]\nCacheCredentials=1\n1xAuthType=3")));
    Posts();
    struct Case {
        const char* what;
        char op;  // f/F flag read/write, n/N number, t/T text, b/B binary
        long id;
        long expected;
    };
    // The code depends on the operation as well as on the id. System settings give
    // ERROR_INVALID_DATA for flags, numbers and text writes, but ERROR_INVALID_PARAMETER for
    // binary. Number reads stand out: a per-user flag and an unknown id give ERROR_INVALID_DATA,
    // while IT-policy and IT-tool flags give ERROR_INVALID_PARAMETER. Number writes answer
    // ERROR_INVALID_PARAMETER for every id here but the system one.
    const Case cases[] = {
        {"flag read of a system setting", 'f', 0, ERROR_INVALID_DATA},
        {"flag read of a per-user number", 'f', 200, ERROR_INVALID_PARAMETER},
        {"flag read of an IT-policy number", 'f', 208, ERROR_INVALID_PARAMETER},
        {"flag read of an IT-tool number", 'f', 205, ERROR_INVALID_PARAMETER},
        {"flag read of an adapter number", 'f', 213, ERROR_INVALID_PARAMETER},
        {"flag read of an unknown id", 'f', 417, ERROR_INVALID_PARAMETER},
        {"flag write of a system setting", 'F', 1, ERROR_INVALID_DATA},
        {"flag write of a per-user number", 'F', 200, ERROR_INVALID_PARAMETER},
        {"flag write of an IT-policy number", 'F', 208, ERROR_INVALID_PARAMETER},
        {"flag write of an IT-tool number", 'F', 205, ERROR_INVALID_PARAMETER},
        {"flag write of an unknown id", 'F', 999, ERROR_INVALID_PARAMETER},
        {"number read of a system setting", 'n', 5, ERROR_INVALID_DATA},
        {"number read of a per-user flag", 'n', 407, ERROR_INVALID_DATA},
        {"number read of an IT-policy flag", 'n', 412, ERROR_INVALID_PARAMETER},
        {"number read of an IT-tool flag", 'n', 437, ERROR_INVALID_PARAMETER},
        {"number read of an unknown id", 'n', 216, ERROR_INVALID_DATA},
        {"number write of a system setting", 'N', 6, ERROR_INVALID_DATA},
        {"number write of a per-user flag", 'N', 407, ERROR_INVALID_PARAMETER},
        {"number write of an IT-policy flag", 'N', 412, ERROR_INVALID_PARAMETER},
        {"number write of an IT-tool flag", 'N', 437, ERROR_INVALID_PARAMETER},
        {"number write of an unknown id", 'N', 216, ERROR_INVALID_PARAMETER},
        {"text read of a per-user flag", 't', 407, ERROR_INVALID_PARAMETER},
        {"text read of an IT-policy flag", 't', 412, ERROR_INVALID_PARAMETER},
        {"text read of an IT-tool flag", 't', 437, ERROR_INVALID_PARAMETER},
        {"text read of an unknown id", 't', 7, ERROR_INVALID_PARAMETER},
        {"text write of a system setting", 'T', 0, ERROR_INVALID_DATA},
        {"text write of a per-user flag", 'T', 407, ERROR_INVALID_PARAMETER},
        {"text write of an unknown id", 'T', 7, ERROR_INVALID_PARAMETER},
        {"binary read of a system setting", 'b', 1, ERROR_INVALID_PARAMETER},
        {"binary read of a text setting", 'b', 2, ERROR_INVALID_PARAMETER},
        {"binary write of a system setting", 'B', 1, ERROR_INVALID_PARAMETER},
        {"binary write of a text setting", 'B', 2, ERROR_INVALID_PARAMETER},
        {"binary write of an unknown id", 'B', 601, ERROR_INVALID_PARAMETER},
    };
    const std::string userBefore = TsTestReadFile(m_strUser);
    const std::string itBefore = TsTestReadFile(m_strIt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TOLVAR_SETTING id = static_cast<TOLVAR_SETTING>(c.id);
        // The out-values are set afresh for each case to contents no operation here would produce,
        // so any write to them shows up in the checks below.
        int flag = 77;
        unsigned long number = 77;
        char text[32] = "keep";
        unsigned char bytes[4] = {7, 7, 7, 7};
        // Empty text is a valid value for a text setting, so a refused write can only be due to
        // the id.
        char empty[] = "";
        long got = -1;
        // The type of the argument picks the operation: int for a flag, unsigned long for a
        // number, char with a size for text, unsigned char with a length for binary. That is why
        // the literals are written 1, 2ul and so on.
        switch (c.op) {
            case 'f':
                got = s.GetSetting(id, &flag);
                break;
            case 'F':
                got = s.SetSetting(id, 1);
                break;
            case 'n':
                got = s.GetSetting(id, &number);
                break;
            case 'N':
                got = s.SetSetting(id, 2ul);
                break;
            case 't':
                got = s.GetSetting(id, text, sizeof text);
                break;
            case 'T':
                got = s.SetSetting(id, empty);
                break;
            case 'b':
                got = s.GetSetting(id, bytes, 2ul);
                break;
            case 'B':
                got = s.SetSetting(id, bytes, 2ul);
                break;
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(flag, 77);
        EXPECT_EQ(number, 77ul);
        EXPECT_STREQ(text, "keep");
        EXPECT_EQ(bytes[0], 7);
        EXPECT_EQ(bytes[1], 7);
        EXPECT_TRUE(Posts().empty());
    }
    EXPECT_EQ(TsTestReadFile(m_strUser), userBefore);
    EXPECT_EQ(TsTestReadFile(m_strIt), itBefore);
}

TEST_F(AccessTest, InvalidStoredValues) {
    CTolvarSettings s;
    Provision(s);
    // 7 is no flag value. In an IT-policy or IT-tool file it is answered with an error and left
    // standing, unlike the per-user flag further down, whose file is rebuilt.
    ASSERT_TRUE(TsTestWriteFile(m_strIt, Ini("[CHICKEN_BITS]\nCacheCredentials=7\n[IT_SETTINGS]\nDisableAllUI=1")));
    const std::string toolPath = PathsOf(s).itTool;
    ASSERT_TRUE(TsTestWriteFile(toolPath, Ini("[IT_SETTINGS]\nProfileOnTop=2")));
    Posts();
    int flag = 9;
    EXPECT_EQ(s.GetSetting(SETTING_CACHE_CREDENTIALS, &flag), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(s.GetSetting(SETTING_PROFILE_ON_TOP, &flag), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(flag, 9);
    // Reading a good key from the same IT file shows that the refusal above came from the stored
    // value and not from an unreadable file.
    EXPECT_EQ(s.GetSetting(SETTING_DISABLE_ALL_UI, &flag), ERROR_SUCCESS);
    EXPECT_EQ(flag, 1);
    unsigned long number = 9;
    // Missing IT-tool and adapter numbers are not repaired.
    EXPECT_EQ(s.GetSetting(SETTING_EXPORT_OPTION, &number), ERROR_INVALID_DATA);
    EXPECT_EQ(s.GetSetting(SETTING_THROUGHPUT, &number), ERROR_INVALID_DATA);
    EXPECT_EQ(number, 9ul);
    EXPECT_TRUE(Posts().empty());

    // A per-user flag holding 7 makes the read rebuild the user's file.
    ASSERT_EQ(s.SetSetting(SETTING_HIDE_ALERTS, 1), ERROR_SUCCESS);
    // Written straight into the file, because SetSetting would turn 7 into 1 before storing it.
    ASSERT_TRUE(TsWritePrivateProfileString("KDA", "HideTrayIcon", "7", m_strUser.c_str()));
    Posts();
    EXPECT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag), ERROR_SUCCESS);
    EXPECT_EQ(flag, 0);
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].wParam, static_cast<DWORD>(SETTINGS_RESET_NOTIFY));
    EXPECT_EQ(s.GetSetting(SETTING_HIDE_ALERTS, &flag), ERROR_SUCCESS);
    EXPECT_EQ(flag, 0) << "the whole file was replaced, the user's change with it";
}

TEST_F(AccessTest, NumberValueRules) {
    CTolvarSettings s;
    Provision(s);
    // A write that fails in its file answers ERROR_INVALID_PARAMETER, the same code as a refused
    // value. The places to write to are therefore prepared first, so that the codes below speak
    // about the values alone.
    ASSERT_TRUE(TsTestWriteFile(PathsOf(s).itTool, ""));
    ASSERT_TRUE(TsTestMakeDirs(m_strInstall + "AutoImport"));
    Posts();
    struct Case {
        long id;
        unsigned long value;
        bool accepted;
    };
    // The pairs sit on either side of a limit: 200 takes 10000 to 2147483647, 205 takes 1 to 3.
    // 4294967295 is refused even for 206, which takes the number just below it, because that value
    // is what a read hands back for a missing number.
    const Case cases[] = {
        {200, 10000, true},
        {200, 2147483647, true},
        {200, 9999, false},
        {200, 2147483648ul, false},
        {204, 10000, true},
        {204, 9999, false},
        {201, 2, true},
        {201, 3, false},
        {209, 0, true},
        {209, 3, false},
        {210, 3, false},
        {205, 0, false},
        {205, 1, true},
        {205, 3, true},
        {205, 4, false},
        {206, 4294967294ul, true},
        {206, 4294967295ul, false},
        {213, 4294967295ul, false},
        {213, 17, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " = " << c.value);
        long got = s.SetSetting(static_cast<TOLVAR_SETTING>(c.id), c.value);
        EXPECT_EQ(got, c.accepted ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
        auto posts = Posts();
        // A refused value must be silent; there is nothing to read back, so the case ends here.
        if (!c.accepted) {
            EXPECT_TRUE(posts.empty());
            continue;
        }
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].wParam, static_cast<DWORD>(c.id));
        EXPECT_EQ(posts[0].lParam, static_cast<DWORD>(c.value));
        unsigned long back = 0;
        // Reading back at once, before a later case overwrites the same id, checks the stored form
        // in both directions.
        EXPECT_EQ(s.GetSetting(static_cast<TOLVAR_SETTING>(c.id), &back), ERROR_SUCCESS);
        EXPECT_EQ(back, c.value);
    }
    // The top of the 32 bits is stored as a negative number.
    EXPECT_EQ(ValueLine(TsTestReadFile(m_strUser), "LaunchLowTime"), "LaunchLowTime=-2");
    // Where unsigned long has 32 bits the value below cannot be expressed, so the check runs only
    // on targets with a wider type.
    if (sizeof(unsigned long) > 4) {
        // Cut to 32 bits this would be 5, a number the setting accepts. The range check therefore
        // has to come before any narrowing, or a wrong value would be stored without an error.
        unsigned long wide = static_cast<unsigned long>(0x100000005ull);
        EXPECT_EQ(s.SetSetting(SETTING_LAUNCH_LOW_TIME, wide), ERROR_INVALID_PARAMETER);
    }
}

// 87 is ERROR_INVALID_PARAMETER. A caller cannot tell from the code whether the value was refused
// or the file could not be written.
TEST_F(AccessTest, AWriteThatFailsInTheFileAnswers87AndPostsNothing) {
    CTolvarSettings admin(IT_SETTING_LOC_IT_ADMIN);
    // The IT Admin folder does not exist: nothing can be written there.
    EXPECT_EQ(admin.SetSetting(SETTING_CACHE_CREDENTIALS, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(admin.SetSetting(SETTING_1X_AUTH_TYPE, 1ul), ERROR_INVALID_PARAMETER);
    // A file where the per-user folder belongs: the per-user file can be
    // neither provisioned nor written.
    ASSERT_TRUE(TsTestWriteFile(m_strBin + TS_PATH_SEP_STR "Settings", "not a folder"));
    CTolvarSettings s;
    char text[] = "x";
    EXPECT_EQ(s.SetSetting(SETTING_EXPORT_PATH, text), ERROR_INVALID_PARAMETER);
    unsigned char byte = 1;
    EXPECT_EQ(s.SetSetting(SETTING_SELECTED_ADAPTER, &byte, 1ul), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(s.SetSetting(SETTING_HIDE_TRAY_ICON, 1), ERROR_INVALID_PARAMETER);
    // Nothing was collected earlier in this test, so this covers the failed writes of both
    // objects.
    EXPECT_TRUE(Posts().empty());
}

TEST_F(AccessTest, AFirstWriteProvisionsThePerUserFileAndKeepsItsValue) {
    // The folder that holds the per-user file, found by cutting the path at its last separator.
    const std::string folder = m_strUser.substr(0, m_strUser.find_last_of(TS_PATH_SEP));
    struct Case {
        const char* label;
        bool folderThere;
        char kind;  // 'F'lag, 'N'umber, 'T'ext, 'B'inary
    };
    const Case cases[] = {
        {"flag, no per-user folder yet", false, 'F'}, {"number, no per-user folder yet", false, 'N'},
        {"text, folder but no file", true, 'T'},      {"binary, folder but no file", true, 'B'},
        {"flag, folder but no file", true, 'F'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts with neither a user's file nor a master, so the first write has to
        // build both before it can store its value.
        TsTestRemoveTree(folder);
        std::remove(m_strMaster.c_str());
        if (c.folderThere) {
            ASSERT_TRUE(TsTestMakeDirs(folder));
        }
        // A new object for each case, so nothing an earlier one may have kept can stand in for the
        // files just removed.
        CTolvarSettings s;
        Posts();
        long written = -1;
        switch (c.kind) {
            case 'F':
                written = s.SetSetting(SETTING_HIDE_TRAY_ICON, 1);
                break;
            case 'N':
                written = s.SetSetting(SETTING_LAUNCH_LOW_TIME, 77ul);
                break;
            case 'T':
                written = s.SetSetting(SETTING_EXPORT_PATH, "kept");
                break;
            case 'B': {
                const unsigned char bytes[] = {0xab, 0x01};
                written = s.SetSetting(SETTING_SELECTED_ADAPTER, bytes, 2ul);
                break;
            }
        }
        ASSERT_EQ(written, ERROR_SUCCESS);
        // Provisioned first (999), then the value announced.
        auto posts = Posts();
        // The order matters: a listener hears that the file was reset first and about the new
        // value second. The other way round it would reload after the change was announced.
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[0].wParam, static_cast<DWORD>(SETTINGS_RESET_NOTIFY));
        // A read of any other key finds a whole file: no repair replaces it.
        int hidden = -1;
        EXPECT_EQ(s.GetSetting(SETTING_HIDE_ALERTS, &hidden), ERROR_SUCCESS);
        EXPECT_EQ(hidden, 0);
        EXPECT_TRUE(Posts().empty()) << "no second repair";
        // The written value must still be there. If provisioning ran after the write instead of
        // before it, the copy of the master would have put the default back.
        switch (c.kind) {
            case 'F': {
                int v = -1;
                EXPECT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &v), ERROR_SUCCESS);
                EXPECT_EQ(v, 1);
                break;
            }
            case 'N': {
                unsigned long v = 0;
                EXPECT_EQ(s.GetSetting(SETTING_LAUNCH_LOW_TIME, &v), ERROR_SUCCESS);
                EXPECT_EQ(v, 77ul);
                break;
            }
            case 'T': {
                char v[32] = "";
                EXPECT_EQ(s.GetSetting(SETTING_EXPORT_PATH, v, sizeof v), ERROR_SUCCESS);
                EXPECT_STREQ(v, "kept");
                break;
            }
            case 'B': {
                unsigned char v[2] = {0, 0};
                EXPECT_EQ(s.GetSetting(SETTING_SELECTED_ADAPTER, v, 2ul), ERROR_SUCCESS);
                EXPECT_EQ(v[0], 0xab);
                EXPECT_EQ(v[1], 0x01);
                break;
            }
        }
    }
}

TEST_F(AccessTest, NumberReadOfAnItSettingStillMissingAfterTheDefaults) {
    // No IT Admin folder: the defaults cannot be written, the key stays
    // missing, and the IT-policy branch hands back the missing marker.
    CTolvarSettings admin(IT_SETTING_LOC_IT_ADMIN);
    unsigned long number = 3;
    // Reports success with all bits set, and the 3 is overwritten. A missing IT-tool or adapter
    // number behaves differently: InvalidStoredValues expects ERROR_INVALID_DATA there and an
    // untouched variable.
    EXPECT_EQ(admin.GetSetting(SETTING_SECURITY_LEVEL, &number), ERROR_SUCCESS);
    EXPECT_EQ(number, 4294967295ul);
}

TEST_F(AccessTest, TextValuesAreQuotedSoTheyReadBackAsWritten) {
    CTolvarSettings s;
    Provision(s);
    Posts();
    struct Case {
        std::string value;
        std::string stored;  // the key line's value as it stands in the file
        std::string readBack;
    };
    // A value gets a pair of double quotes when a blank or tab stands at either end, or when it is
    // already enclosed in matching quotes; reading takes one outer pair off. So "q" with its
    // quotes is stored as ""q"" and comes back as "q". A lone ' or a quote at the start only is no
    // pair and stays as it is, and blanks inside a value need no quoting.
    const Case cases[] = {
        {"  abc", "\"  abc\"", "  abc"},
        {"abc ", "\"abc \"", "abc "},
        {"'x'", "\"'x'\"", "'x'"},
        {"\"q\"", "\"\"q\"\"", "\"q\""},
        // A blank or a tab at either end, however short the value, and
        // values that combine blanks and quotes.
        {" ", "\" \"", " "},
        {"\t", "\"\t\"", "\t"},
        {"\tabc", "\"\tabc\"", "\tabc"},
        {"abc\t", "\"abc\t\"", "abc\t"},
        {" \tx\t ", "\" \tx\t \"", " \tx\t "},
        {" \"q\" ", "\" \"q\" \"", " \"q\" "},
        {"\"q\" ", "\"\"q\" \"", "\"q\" "},
        {"'", "'", "'"},
        {"\"abc", "\"abc", "\"abc"},
        {"plain", "plain", "plain"},
        {"", "", ""},
        {"C:\\a b\\", "C:\\a b\\", "C:\\a b\\"},
        // Only the missing-value marker itself is refused; quoted or padded
        // it is a value like any other.
        {"\"<xdefaultx>\"", "\"\"<xdefaultx>\"\"", "\"<xdefaultx>\""},
        {"<xdefaultx> ", "\"<xdefaultx> \"", "<xdefaultx> "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.value + "]");
        std::string v = c.value;
        // Passes a writable copy, since the table's strings are const. For the empty value &v[0]
        // is the terminator, so the call still receives a valid empty text.
        EXPECT_EQ(s.SetSetting(SETTING_EXPORT_PATH, &v[0]), ERROR_SUCCESS);
        EXPECT_EQ(ValueLine(TsTestReadFile(m_strUser), "ExportPath"), "ExportPath=" + c.stored);
        char back[300] = "";
        EXPECT_EQ(s.GetSetting(SETTING_EXPORT_PATH, back, sizeof back), ERROR_SUCCESS);
        EXPECT_EQ(std::string(back), c.readBack);
        auto posts = Posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].wParam, static_cast<DWORD>(SETTING_EXPORT_PATH));
        // Text does not fit into a broadcast's number, so all bits set stands in its place and a
        // listener has to read the setting itself.
        EXPECT_EQ(posts[0].lParam, 0xFFFFFFFFu);
    }
}

TEST_F(AccessTest, TextLengthLimitsLineBreaksAndTheMissingMarker) {
    CTolvarSettings s;
    Provision(s);
    Posts();
    struct Case {
        long id;
        std::string value;
        long expected;
    };
    // The lengths leave out the terminator: 2 takes 260 characters and refuses 261, 4 takes 59 and
    // refuses 60. Line breaks are refused because a value ends with its line: the "[KDA]" text,
    // stored as it is, would open a section and set HideTrayIcon there.
    const Case cases[] = {
        {2, std::string(260, 'i'), ERROR_SUCCESS},
        {2, std::string(261, 'i'), ERROR_INVALID_PARAMETER},
        {3, std::string(260, 'e'), ERROR_SUCCESS},
        {4, std::string(59, 'd'), ERROR_SUCCESS},
        {4, std::string(60, 'd'), ERROR_INVALID_PARAMETER},
        {2, "a\r\n[KDA]\r\nHideTrayIcon=1", ERROR_INVALID_PARAMETER},
        {3, "line\nbreak", ERROR_INVALID_PARAMETER},
        {4, "cr\r", ERROR_INVALID_PARAMETER},
        // Stored, the marker would read back as a missing key.
        {2, TOLVAR_MISSING_TEXT, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Shortened to 20 characters so the long values do not flood a failure message.
        SCOPED_TRACE(c.value.substr(0, 20));
        const std::string before = TsTestReadFile(m_strUser);
        std::string v = c.value;
        EXPECT_EQ(s.SetSetting(static_cast<TOLVAR_SETTING>(c.id), &v[0]), c.expected);
        auto posts = Posts();
        if (c.expected != ERROR_SUCCESS) {
            // The file must be byte for byte what it was: a refused text is neither cut to fit nor
            // stored in part.
            EXPECT_EQ(TsTestReadFile(m_strUser), before);
            EXPECT_TRUE(posts.empty());
            continue;
        }
        EXPECT_EQ(posts.size(), 1u);
        // One more than the text for the terminator. With a smaller buffer the read would still
        // succeed but return the text cut short.
        std::vector<char> back(c.value.size() + 1);
        EXPECT_EQ(s.GetSetting(static_cast<TOLVAR_SETTING>(c.id), back.data(), back.size()), ERROR_SUCCESS);
        EXPECT_EQ(std::string(back.data()), c.value);
    }
}

TEST_F(AccessTest, TextReadsCutToTheBuffer) {
    CTolvarSettings s;
    Provision(s);
    char v[] = "abcdef";
    ASSERT_EQ(s.SetSetting(SETTING_IMPORT_PATH, v), ERROR_SUCCESS);
    // Four bytes hold three characters and the terminator, so "abcdef" comes back as "abc". The
    // call reports success, and the caller gets no sign of the cut.
    char buf[4] = "zzz";
    EXPECT_EQ(s.GetSetting(SETTING_IMPORT_PATH, buf, sizeof buf), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "abc");
    // A size of zero leaves no room even for a terminator; the call is refused and the buffer
    // keeps its earlier text.
    EXPECT_EQ(s.GetSetting(SETTING_IMPORT_PATH, buf, 0ul), ERROR_INVALID_PARAMETER);
    EXPECT_STREQ(buf, "abc");
}

// A missing key is recognised by the marker text that the read puts in its place. Cut to a short
// buffer, the marker no longer matches and passes for an ordinary value.
TEST_F(AccessTest, ABufferTooSmallForTheSentinelHidesAMissingKey) {
    CTolvarSettings s;
    Provision(s);
    // Remove the key from the user's file only.
    std::string file = TsTestReadFile(m_strUser);
    std::string line = ValueLine(file, "ImportPath") + "\r\n";
    file.erase(file.find(line), line.size());
    ASSERT_TRUE(TsTestWriteFile(m_strUser, file));
    Posts();
    char small[6];
    EXPECT_EQ(s.GetSetting(SETTING_IMPORT_PATH, small, sizeof small), ERROR_SUCCESS);
    // Six bytes take five characters of the marker and the terminator. The read reports success,
    // and the empty list of broadcasts shows that no repair ran.
    EXPECT_STREQ(small, "<xdef");
    EXPECT_TRUE(Posts().empty());
    // A buffer that holds the whole sentinel sees the miss and repairs.
    char big[12];
    // The repair has run and the buffer holds the default, yet the code is still ERROR_NOT_FOUND.
    // A caller that looks at the code alone would miss the usable text.
    EXPECT_EQ(s.GetSetting(SETTING_IMPORT_PATH, big, sizeof big), ERROR_NOT_FOUND);
    EXPECT_STREQ(big, "C:");
    EXPECT_EQ(Posts().size(), 1u);
}

TEST_F(AccessTest, SystemTextSettingsComeFromTheRegistry) {
    CTolvarSettings s;
    char buf[300] = "keep";
    EXPECT_EQ(s.GetSetting(SETTING_BIN_DIR, buf, sizeof buf), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buf), m_strBin);
    EXPECT_EQ(s.GetSetting(SETTING_INSTALL_DIR, buf, sizeof buf), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buf), m_strInstall);
    // A missing registry value is reported and not repaired, unlike a missing key in the per-user
    // file.
    EXPECT_EQ(s.GetSetting(SETTING_RF_TOGGLE_APP, buf, sizeof buf), ERROR_NOT_FOUND);
    // Set after the object was made, so the success below shows that the registry is read after
    // construction.
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "RfToggleMsg", "toggle"));
    EXPECT_EQ(s.GetSetting(SETTING_RF_TOGGLE_MSG, buf, sizeof buf), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "toggle");
}

TEST_F(AccessTest, BinaryValuesAsLowerCaseHex) {
    CTolvarSettings s;
    Provision(s);
    Posts();
    // Each byte becomes two digits, high half first, so 0x00 keeps both zeros and 0xAB turns into
    // "ab".
    unsigned char data[] = {0x00, 0xAB, 0x10};
    EXPECT_EQ(s.SetSetting(SETTING_SELECTED_ADAPTER, data, 3ul), ERROR_SUCCESS);
    EXPECT_EQ(ValueLine(TsTestReadFile(m_strUser), "SelectedAdapter"), "SelectedAdapter=00ab10");
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].lParam, 0xFFFFFFFFu);

    struct Case {
        const char* stored;
        unsigned long length;
        std::vector<unsigned char> expected;
    };
    // Reading accepts either case and takes as many bytes as the caller asks for. "a" fills the
    // high half of the first byte, giving 0xA0, and the second is 0x00. In "zz1g" both z count as
    // zero, then 1 and g give 0x10.
    const Case cases[] = {
        {"00ab10", 3, {0x00, 0xAB, 0x10}},
        {"00AB10", 3, {0x00, 0xAB, 0x10}},
        {"00ab10", 2, {0x00, 0xAB}},
        // Short or damaged text: missing and bad digits read as zero.
        {"ab", 3, {0xAB, 0x00, 0x00}},
        {"a", 2, {0xA0, 0x00}},
        {"zz1g", 2, {0x00, 0x10}},
        {"", 1, {0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Stored directly, since SetSetting writes only well-formed lower-case digits and could
        // not produce the damaged cases.
        ASSERT_TRUE(TsWritePrivateProfileString("KDA", "SelectedAdapter", c.stored, m_strUser.c_str()));
        unsigned char out[8];
        // 0xEE appears in none of the expected results, so it marks bytes the read did not write;
        // the check behind the length depends on it.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(s.GetSetting(SETTING_SELECTED_ADAPTER, out, c.length), ERROR_SUCCESS);
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << "byte " << i;
        EXPECT_EQ(out[c.length], 0xEE) << "nothing past the length";
    }

    // A length of zero is a valid write: it leaves the key in place with an empty value.
    EXPECT_EQ(s.SetSetting(SETTING_SELECTED_ADAPTER, data, 0ul), ERROR_SUCCESS);
    EXPECT_EQ(ValueLine(TsTestReadFile(m_strUser), "SelectedAdapter"), "SelectedAdapter=");
    std::vector<unsigned char> big(128, 0x5A);
    const std::string before = TsTestReadFile(m_strUser);
    Posts();
    // 127 bytes, or 254 digits, is the most that is accepted. One byte more is refused outright
    // and the old value stays in the file.
    EXPECT_EQ(s.SetSetting(SETTING_SELECTED_ADAPTER, big.data(), 128ul), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(TsTestReadFile(m_strUser), before);
    EXPECT_EQ(s.SetSetting(SETTING_SELECTED_ADAPTER, big.data(), 127ul), ERROR_SUCCESS);
    std::vector<unsigned char> back(127, 0);
    EXPECT_EQ(s.GetSetting(SETTING_SELECTED_ADAPTER, back.data(), 127ul), ERROR_SUCCESS);
    EXPECT_EQ(back, std::vector<unsigned char>(127, 0x5A));
}

// The last argument counts digits, not bytes: 5 digits fill (5 + 1) / 2 = 3 bytes. The text holds
// ten digits, so the count passed in sets the limit and not the length of the text. The fourth
// byte keeps its 0xEE.
TEST_F(AccessTest, ToBinaryFillsHalfTheDigitsRoundedUp) {
    CTolvarSettings s;
    char text[] = "0102030405";
    unsigned char out[6];
    std::memset(out, 0xEE, sizeof out);
    TolvarSettingsTestAccess::ToBinary(s, text, out, 5);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[2], 0x03);
    EXPECT_EQ(out[3], 0xEE);
    std::memset(out, 0xEE, sizeof out);
    // No digits means no bytes: the buffer must not be touched at all.
    TolvarSettingsTestAccess::ToBinary(s, text, out, 0);
    EXPECT_EQ(out[0], 0xEE);
}

// The const overloads take literals and c_str() as they are; an unsigned
// argument, a DWORD on either target included, is a number write.
TEST_F(AccessTest, ConstWritesAndUnsignedArgumentsPickTheIntendedKind) {
    CTolvarSettings s;
    Provision(s);
    Posts();
    const std::string path = "C:\\Import";
    EXPECT_EQ(s.SetSetting(SETTING_IMPORT_PATH, path.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(s.SetSetting(SETTING_EXPORT_PATH, "C:\\Export"), ERROR_SUCCESS);
    const unsigned char bytes[] = {0x0a, 0x0b};
    EXPECT_EQ(s.SetSetting(SETTING_SELECTED_ADAPTER, bytes, 2ul), ERROR_SUCCESS);
    // A const variable of the Windows type, which is unsigned int on Linux and unsigned long on
    // Windows; both must end up as a number write.
    const DWORD interval = 30000;
    EXPECT_EQ(s.SetSetting(SETTING_INTERVAL, interval), ERROR_SUCCESS);
    EXPECT_EQ(s.SetSetting(SETTING_BALLOON_TIP_TIMEOUT, 20000u), ERROR_SUCCESS);
    // The named operations fix the kind themselves, so the plain int 7 is stored as a number here
    // where SetSetting would take it for a flag.
    EXPECT_EQ(s.SetNumberSetting(SETTING_LAUNCH_LOW_TIME, 7), ERROR_SUCCESS);
    EXPECT_EQ(s.SetFlagSetting(SETTING_HIDE_ALERTS, TRUE), ERROR_SUCCESS);
    // The trap the header warns of: an int literal is a flag write.
    EXPECT_EQ(s.SetSetting(SETTING_INTERVAL, 30000), ERROR_INVALID_PARAMETER);
    // A null text is refused with a code and stores nothing; the ImportPath written above is still
    // there in the check below.
    EXPECT_EQ(s.SetSetting(SETTING_IMPORT_PATH, nullptr), ERROR_INVALID_PARAMETER);

    const std::string file = TsTestReadFile(m_strUser);
    EXPECT_EQ(ValueLine(file, "ImportPath"), "ImportPath=C:\\Import");
    EXPECT_EQ(ValueLine(file, "ExportPath"), "ExportPath=C:\\Export");
    EXPECT_EQ(ValueLine(file, "SelectedAdapter"), "SelectedAdapter=0a0b");
    EXPECT_EQ(ValueLine(file, "Interval"), "Interval=30000");
    EXPECT_EQ(ValueLine(file, "BalloonTipTimeout"), "BalloonTipTimeout=20000");
    EXPECT_EQ(ValueLine(file, "LaunchLowTime"), "LaunchLowTime=7");
    EXPECT_EQ(ValueLine(file, "HideAlerts"), "HideAlerts=1");
    // Seven writes were accepted and each posted once; the two refused ones added nothing.
    EXPECT_EQ(Posts().size(), 7u);
}

// A program declares its variables with the Windows names; a DWORD is
// unsigned int on Linux and unsigned long on Windows, and both read.
TEST_F(AccessTest, NumberReadsTakeADwordOnEveryTarget) {
    CTolvarSettings s;
    Provision(s);
    // Starts at a value other than the default of 30000, so a read that reported success without
    // storing anything would be noticed.
    DWORD interval = 0;
    EXPECT_EQ(s.GetSetting(SETTING_INTERVAL, &interval), ERROR_SUCCESS);
    EXPECT_EQ(interval, 30000u);
    // The largest value that still fits a signed 32-bit number, checked through the named
    // operations in both directions.
    ASSERT_EQ(s.SetNumberSetting(SETTING_INTERVAL, 2147483647u), ERROR_SUCCESS);
    DWORD back = 0;
    EXPECT_EQ(s.GetNumberSetting(SETTING_INTERVAL, &back), ERROR_SUCCESS);
    EXPECT_EQ(back, 2147483647u);
    int flag = 5;
    EXPECT_EQ(s.GetFlagSetting(SETTING_HIDE_TRAY_ICON, &flag), ERROR_SUCCESS);
    EXPECT_EQ(flag, 0);
    // A failed read leaves the variable as it was.
    DWORD untouched = 7;
    // HideTrayIcon is a per-user flag, and a number read of one answers ERROR_INVALID_DATA, as the
    // table in RefusalsByCause has it.
    EXPECT_EQ(s.GetNumberSetting(SETTING_HIDE_TRAY_ICON, &untouched), ERROR_INVALID_DATA);
    EXPECT_EQ(untouched, 7u);
}
