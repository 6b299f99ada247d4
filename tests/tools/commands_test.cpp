// The tool's commands end to end: the real program against a sandbox
// installation, through the real settings library.
#include <string>
#include <vector>

#include "registry.h"
#include "settings/catalogue.h"
#include "support/session_bus.h"
#include "tool_fixture.h"
#include "values.h"

namespace {
// Registry key names ignore case, so both spellings lead to the same branch although they are
// written differently.
const char kWireless[] = "Software\\Tolvar\\Wireless\\";
const char kGui[] = "SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration";

unsigned long RegDword(const char* name) {
    CRegistryEx reg;
    reg.OpenOnly(HKEY_LOCAL_MACHINE, kGui, KEY_ALL_ACCESS);
    // No test here expects 0x5A5A, so getting it back cannot be mistaken for a stored 0.
    unsigned long value = static_cast<unsigned long>(reg.GetDWord(name, 0x5A5A));
    reg.Close();
    return value;
}

// An empty part is found in any text, so a caller must pass something to look for if the check is
// to mean anything.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ToolTest, InstallWritesTheRegistryValuesAndTheBinFolder) {
    // Without the trailing separator: the tool adds it and says so.
    JsonValue v = RunJson({"install", "--bin-dir", BinDir(), "--install-dir", Path("prog"), "--feature-set1", "0x8000",
                           "--feature-set2", "524288"},
                          0);
    EXPECT_TRUE(v["ok"].boolean);
    EXPECT_EQ(InstallDir(), v["installDir"].text);
    // The first install finds no master file to keep, so the separator note is the only one. The
    // assertion must come before items[0] is read, which would be out of range in an empty list.
    ASSERT_EQ(1u, v["notes"].items.size());
    EXPECT_TRUE(Contains(v["notes"].items[0].text, "separator"));

    EXPECT_EQ(BinDir(), TsTestRegGetString(kWireless, "BinDir"));
    EXPECT_EQ(InstallDir(), TsTestRegGetString(kWireless, "InstallDir"));
    EXPECT_EQ(0x8000u, RegDword("FeatureSet1"));
    // This word was given in decimal: 524288 is 0x80000. Both notations are accepted.
    EXPECT_EQ(0x80000u, RegDword("FeatureSet2"));
    EXPECT_TRUE(TsTestFileExists(BinDir()));
    // The folder of the machine-wide stores, which the library never makes.
    std::string itTool = RunJson({"paths"}, 0)["itTool"].text;
    // Cutting the path at its last separator leaves the folder without a trailing one, which is
    // the form the tool reports.
    EXPECT_EQ(itTool.substr(0, itTool.find_last_of(TS_PATH_SEP)), v["commonStoreFolder"].text);
    EXPECT_TRUE(TsTestFileExists(v["commonStoreFolder"].text));

    // Given with the separator and without feature words: no note about it,
    // words 0, and the master file written the first time is kept.
    ToolResult r = Run({"install", "--bin-dir", BinDir(), "--install-dir", InstallDir()});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_FALSE(Contains(r.out, "separator")) << r.out;
    EXPECT_TRUE(Contains(r.out, "note: kept the master settings file there: " + MasterPath())) << r.out;
    EXPECT_TRUE(Contains(r.out, "InstallDir = " + InstallDir())) << r.out;
    EXPECT_TRUE(Contains(r.out, "FeatureSet1 = 0x00000000\n")) << r.out;
    // The first run stored 0x8000, so 0 proves that leaving the option out overwrites the old word
    // instead of keeping it.
    EXPECT_EQ(0u, RegDword("FeatureSet1"));
    // The words as eight upper-case hexadecimal digits.
    r = Run({"install", "--bin-dir", BinDir(), "--install-dir", InstallDir(), "--feature-set1", "0xfedc0a9b"});
    ASSERT_EQ(0, r.code) << r.err;
    // The input was in lower case and has its top bit set, so it needs all 32 bits of an unsigned
    // word. The line break in the expected text makes sure that nothing follows the eighth digit.
    EXPECT_TRUE(Contains(r.out, "FeatureSet1 = 0xFEDC0A9B\n")) << r.out;
}

TEST_F(ToolTest, InstallThatCannotMakeTheBinFolderWritesNothing) {
    // A regular file takes the place of the parent folder, so no folder can be made below it on
    // any platform.
    ASSERT_TRUE(TsTestWriteFile(Path("blocker"), "a file, not a folder"));
    ToolResult r = Run({"install", "--bin-dir", Path("blocker" TS_PATH_SEP_STR "bin"), "--install-dir", InstallDir()});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(Contains(r.err, "cannot create the bin folder")) << r.err;
    EXPECT_TRUE(Contains(r.err, Path("blocker") + ": a file is in the way")) << r.err;
    // The folder has to be made before the registry is written. In the other order a failure would
    // leave BinDir recorded for a folder that does not exist.
    EXPECT_EQ("", TsTestRegGetString(kWireless, "BinDir"));
}

// The steps build on each other: first nothing is recorded, then a relative BinDir is, and at last
// Install records a usable installation. Moving Install up would take away the states that the
// earlier checks need.
TEST_F(ToolTest, WithoutAnInstallationTheToolSaysWhereItLookedAndWhatToRun) {
    ToolResult r = Run({"get", "HideTrayIcon"});
#if !defined(_WIN32)
    // (Under Wine an earlier test's per-user file may still be in the
    // prefix's application data, and is read.)
    EXPECT_EQ(1, r.code);
#endif
    EXPECT_TRUE(Contains(r.err, "no installation is recorded: the key HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "run \"tolvar-settings install --bin-dir DIR --install-dir DIR\"")) << r.err;
    // Asking for the paths is no error without an installation: the command exits with 0, giving
    // empty strings in JSON and "(none)" in the text form.
    JsonValue v = RunJson({"paths"}, 0);
    EXPECT_EQ("", v["master"].text);
    EXPECT_EQ("", v["adapter"].text);
    EXPECT_TRUE(Contains(Run({"paths"}).out, "master            (none)\n"));
    // A relative folder is no installation: refused by install, and named
    // when found in the registry.
    r = Run({"install", "--bin-dir", "bin", "--install-dir", InstallDir()});
    // Exit code 2 stands for input that is refused, 1 for a command that was understood but
    // failed.
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(Contains(r.err, "--bin-dir must be an absolute folder")) << r.err;
    // The value is put into the registry directly, because install has just refused the same
    // relative folder. InstallDir is a proper folder, so BinDir alone can be the cause of the
    // message.
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "BinDir", "bin"));
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "InstallDir", InstallDir()));
    r = Run({"get", "HideTrayIcon"});
    EXPECT_TRUE(Contains(r.err, "the value \"BinDir\" (\"bin\") is no absolute folder")) << r.err;
    // Install makes every store ready: the master file, stamped, and the
    // folders of the other stores.
    Install();
    EXPECT_TRUE(TsTestFileExists(MasterPath()));
    // A master file that had not been stamped would fail here, as verify exits with 1 when the
    // checksum does not match.
    EXPECT_EQ(0, Run({"verify", MasterPath()}).code);
    EXPECT_TRUE(TsTestFileExists(InstallDir() + "AutoImport"));
    EXPECT_TRUE(TsTestFileExists(InstallDir() + "IT Admin"));
    // The same command complained twice above; an empty error stream shows that the installation
    // now satisfies it.
    EXPECT_EQ("", Run({"get", "HideTrayIcon"}).err);
}

TEST_F(ToolTest, SetThenGetEveryKind) {
    Install();
    // Writes never create a store's folder; the first reads provision them.
    ASSERT_EQ(0, Run({"list"}).code);
    // The field shown is the text that get prints without its line break, and jsonNumber says
    // whether the JSON value is a number or a string.
    struct Case {
        std::string setting;
        std::string input;
        std::string shown;  // what get prints
        bool jsonNumber;
    };
    // A setting can be named by its key, by a SETTING_ name, in lower case with underscores, or by
    // its number. Input is normalised by kind: "on" becomes 1, 0x4E20 becomes 20000, and
    // hexadecimal bytes become lower case. Text is kept as it is, including outer spaces and the
    // empty string. 4294967294 is the largest 32-bit number below 4294967295, which the tool
    // treats as the mark of a missing value.
    const std::vector<Case> cases = {
        {"HideTrayIcon", "1", "1", true},
        {"SETTING_HIDE_ALERTS", "on", "1", true},
        {"hide_information", "no", "0", true},
        {"200", "0x4E20", "20000", true},
        {"LaunchLowTime", "4294967294", "4294967294", true},
        {"ImportPath", "  spaced  ", "  spaced  ", false},
        {"ExportPath", "", "", false},
        {"SelectedAdapter", "00AB10", "00ab10", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting + " = " + c.input);
        ToolResult set = Run({"set", c.setting, c.input});
        ASSERT_EQ(0, set.code) << set.err;
        ToolResult get = Run({"get", c.setting});
        ASSERT_EQ(0, get.code) << get.err;
        EXPECT_EQ(c.shown + "\n", get.out);
        JsonValue v = RunJson({"get", c.setting}, 0);
        EXPECT_TRUE(v["ok"].boolean);
        if (c.jsonNumber) {
            ASSERT_EQ(JsonValue::TYPE_NUMBER, v["value"].type);
            // Comparing doubles for equality is exact here, because a double holds every 32-bit
            // integer without rounding.
            EXPECT_EQ(std::stod(c.shown), v["value"].number);
        } else {
            ASSERT_EQ(JsonValue::TYPE_STRING, v["value"].type);
            EXPECT_EQ(c.shown, v["value"].text);
        }
        // The test resolves the row's spelling itself, so whichever form of the name was used, the
        // reported id must be the one it leads to.
        const TsSetting* entry = TsResolveSetting(c.setting);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(static_cast<double>(entry->id), v["setting"]["id"].number);
    }
    // The store keeps no length; --length reads exactly that many bytes.
    ToolResult r = Run({"get", "SelectedAdapter", "--length", "5"});
    // The last row of the table stored the three bytes 00 ab 10. Five are asked for, so two zero
    // bytes follow and the output is 00ab100000. This relies on the loop having run first.
    EXPECT_EQ("00ab100000\n", r.out) << r.err;
}

TEST_F(ToolTest, BadInputIsAnsweredAndNothingIsWritten) {
    Install();
    ToolResult first = Run({"get", "HideTrayIcon"});  // provisions the per-user file
    ASSERT_EQ(0, first.code) << first.err;
    const std::string user = UserPath();
    // The contents are taken after the first get, so that the creation of the file is not counted
    // as a change made by one of the bad commands.
    const std::string before = TsTestReadFile(user);
    ASSERT_FALSE(before.empty());

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string errPart;
    };
    // Many values sit right at a limit: 9999 is one below the minimum of Interval, 4 is one above
    // the maximum of ExportOption, and 60 characters are one more than DefEAPSIMID takes.
    // 4294967296 no longer fits 32 bits, while 0xFFFFFFFF fits but is refused as the missing-value
    // mark, with a message of its own. "abc" has three digits and so makes no whole number of
    // bytes. The rows with code 1 are well-formed commands that fail on what they read.
    const std::vector<Case> cases = {
        {{"set", "HideTrayIcn", "1"}, 2, "closest: HideTrayIcon (407)"},
        {{"get", "Intervall"}, 2, "closest: Interval (200)"},
        {{"set", "HideTrayIcon", "2"}, 2, "a flag takes 0 or 1"},
        {{"set", "Interval", "4294967296"}, 2, "at most 4294967295"},
        {{"set", "Interval", "-5"}, 2, "negative"},
        {{"set", "Interval", "12abc"}, 2, "decimal digits"},
        {{"set", "ImportPath", "two\nlines"}, 2, "line break"},
        {{"set", "SelectedAdapter", "abc"}, 2, "even number"},
        {{"set", "HideTrayIcon"}, 2, "usage: tolvar-settings set"},
        {{"get", "HideTrayIcon", "--length", "4"}, 2, "binary settings only"},
        {{"verify"}, 2, "usage: tolvar-settings verify FILE"},
        {{"stamp"}, 2, "usage: tolvar-settings stamp FILE"},
        {{"set", "Interval", "9999"}, 2, "Interval: the value must be 10000 to 2147483647, not 9999"},
        {{"set", "ExportOption", "4"}, 2, "ExportOption: the value must be 1 to 3, not 4"},
        {{"set", "Interval", "0xFFFFFFFF"}, 2, "4294967295 marks a missing value"},
        {{"set", "DefEAPSIMID", std::string(60, 'x')}, 2, "at most 59 bytes without line breaks, not 60 bytes"},
        {{"set", "InstallDir", "x"}, 2, "InstallDir: a read-only system setting"},
        {{"get", "Throughput"}, 1, "ERROR_INVALID_DATA (13)"},
        {{"stamp", Path("missing.ini")}, 1, "no such file"},
        {{"verify", Path("missing.ini")}, 1, "no such file"},
    };
    for (const Case& c : cases) {
        std::string joined;
        // Cutting each argument to 20 characters keeps the 60-character value from flooding the
        // trace; shorter ones are unaffected.
        for (const std::string& a : c.args) joined += " " + a.substr(0, 20);
        SCOPED_TRACE(joined);
        ToolResult r = Run(c.args);
        EXPECT_EQ(c.code, r.code);
        EXPECT_TRUE(Contains(r.err, c.errPart)) << r.err;
        // Errors go to the error stream alone, so a script that reads the output never takes a
        // message for a value.
        EXPECT_EQ("", r.out);
        // Comparing after each row, not once at the end, lets the trace name the command that
        // changed the file.
        EXPECT_EQ(before, TsTestReadFile(user)) << "the per-user file changed";
    }
    // Neither stamp nor verify may create the file it was asked to work on.
    EXPECT_FALSE(TsTestFileExists(Path("missing.ini")));
    // The JSON form carries the same error for programs.
    JsonValue v = RunJson({"set", "Interval", "9999"}, 2);
    EXPECT_FALSE(v["ok"].boolean);
    // A value out of range and an unknown setting name share the kind "usage", which goes with
    // exit code 2; only the message tells them apart.
    EXPECT_EQ("usage", v["error"]["kind"].text);
    EXPECT_TRUE(Contains(v["error"]["message"].text, "10000 to 2147483647"));
    v = RunJson({"set", "HideTrayIcn", "1"}, 2);
    EXPECT_EQ("usage", v["error"]["kind"].text);
    EXPECT_TRUE(Contains(v["error"]["message"].text, "HideTrayIcon (407)"));
    EXPECT_EQ(before, TsTestReadFile(user));
}

TEST_F(ToolTest, VerifyAndStampTheMasterFile) {
    Install();
    // Without a per-user copy, the first read rebuilds the master file (on
    // Windows the user's folder outlives the sandbox, so it is removed here).
    TsTestRemoveTree(UserPath());
    ASSERT_EQ(0, Run({"list"}).code);
    ASSERT_TRUE(TsTestFileExists(MasterPath()));

    ToolResult r = Run({"verify", MasterPath()});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(Contains(r.out, "checksum matches")) << r.out;

    // One more byte anywhere breaks the sum.
    ASSERT_TRUE(TsTestWriteFile(MasterPath(), TsTestReadFile(MasterPath()) + ";"));
    r = Run({"verify", MasterPath()});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(Contains(r.err, "checksum does not match")) << r.err;
    JsonValue v = RunJson({"verify", MasterPath()}, 1);
    // The type is checked besides the value, so that the member must really be there as a boolean
    // and not merely read as false.
    EXPECT_EQ(JsonValue::TYPE_BOOL, v["intact"].type);
    EXPECT_FALSE(v["intact"].boolean);

    r = Run({"stamp", MasterPath()});
    EXPECT_EQ(0, r.code) << r.err;
    // The file was changed by the added byte and not restored, so it is the new stamp that makes
    // it verify again.
    v = RunJson({"verify", MasterPath()}, 0);
    EXPECT_TRUE(v["intact"].boolean);

    // A folder is no settings file.
    r = Run({"stamp", BinDir()});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(Contains(r.err, "is a folder")) << r.err;
}

TEST_F(ToolTest, ListShowsEverySettingAlignedAndAsJson) {
    Install();
    JsonValue all = RunJson({"list"}, 0);
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    const JsonValue& items = all["settings"];
    // The sizes must agree before the loop, which pairs both lists by index. It follows that list
    // has to report the settings in catalogue order.
    ASSERT_EQ(count, items.items.size());
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(entries[i].key);
        const JsonValue& item = items.items[i];
        EXPECT_EQ(static_cast<double>(entries[i].id), item["id"].number);
        EXPECT_EQ(entries[i].key, item["key"].text);
        // A setting that cannot be read does not fail the whole list: the command still exits with
        // 0, and that item carries an error in place of its value.
        EXPECT_NE(item.Has("value"), item.Has("error")) << "exactly one of value and error";
    }
    // Indexes 0 and 5 are positions in the catalogue, so inserting an entry before them means
    // adjusting these two checks.
    EXPECT_EQ(InstallDir(), items.items[0]["value"].text);    // InstallDir, from the registry
    // 1168 is the Windows code ERROR_NOT_FOUND.
    EXPECT_EQ(1168, items.items[5]["error"]["code"].number);  // RfToggleApp was never installed

    ToolResult r = Run({"list", "--store", "it-tool"});
    ASSERT_EQ(0, r.code) << r.err;
    std::vector<std::string> lines;
    // The condition both finds the next line break and stops the loop when there is none. For
    // "a\nb\n" it takes "a" from 0 to 1 and "b" from 2 to 3, then ends at 4. Text after the last
    // line break would be dropped.
    for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(r.out.substr(start, end - start));
    }
    ASSERT_EQ(3u, lines.size()) << r.out;  // the header, ExportOption and ProfileOnTop
    // The blank after the number matters: without it an id such as 2051 would match as well.
    EXPECT_EQ(0u, lines[1].find("205 "));
    EXPECT_EQ(0u, lines[2].find("437 "));
    // Alignment is checked by offset: the word KEY in the header and the key in each row must
    // begin in the same column.
    const size_t keyColumn = lines[0].find("KEY");
    EXPECT_EQ(keyColumn, lines[1].find("ExportOption"));
    EXPECT_EQ(keyColumn, lines[2].find("ProfileOnTop"));

    JsonValue user = RunJson({"list", "--store", "user"}, 0);
    // Without this check an empty list would pass, since the loop below would have nothing to
    // compare.
    ASSERT_FALSE(user["settings"].items.empty());
    for (const JsonValue& item : user["settings"].items) EXPECT_EQ("user", item["store"].text);
}

TEST_F(ToolTest, PathsFollowTheInstallationAndTheLocation) {
    Install();
    JsonValue v = RunJson({"paths"}, 0);
    EXPECT_EQ("default", v["location"].text);
    EXPECT_EQ(MasterPath(), v["master"].text);
    // InstallDir() already ends in a separator, so none is put before "AutoImport".
    EXPECT_EQ(InstallDir() + "AutoImport" TS_PATH_SEP_STR "AdSttngs.ini", v["adapter"].text);
    for (const char* key : {"user", "it", "itTool"}) EXPECT_FALSE(v[key].text.empty()) << key;

    JsonValue admin = RunJson({"--location", "it-admin", "paths"}, 0);
    EXPECT_EQ("it-admin", admin["location"].text);
    // The it-admin location moves the it and adapter files into the "IT Admin" folder, whereas the
    // per-user file stays where it was.
    EXPECT_EQ(InstallDir() + "IT Admin" TS_PATH_SEP_STR "ItSttngs.ini", admin["it"].text);
    EXPECT_EQ(InstallDir() + "IT Admin" TS_PATH_SEP_STR "AdSttngs.ini", admin["adapter"].text);
    EXPECT_EQ(v["user"].text, admin["user"].text);

    ToolResult r = Run({"paths"});
    ASSERT_EQ(0, r.code);
    EXPECT_TRUE(Contains(r.out, "master            " + MasterPath() + "\n")) << r.out;
}

TEST_F(ToolTest, ItAdminChangesAreNotAnnounced) {
    Install();
    // The exit code must be 0: leaving a change unannounced is the normal outcome for this
    // location, not a failure.
    JsonValue v = RunJson({"--location", "it-admin", "set", "ProfileOnTop", "1"}, 0);
    EXPECT_EQ(JsonValue::TYPE_BOOL, v["announced"].type);
    EXPECT_FALSE(v["announced"].boolean);
    // The value is read back with the same --location, so that it is looked for where it was
    // written.
    ToolResult r = Run({"--location", "it-admin", "get", "ProfileOnTop"});
    EXPECT_EQ("1\n", r.out) << r.err;
}

TEST_F(ToolTest, AChangeIsCalledAnnouncedOnlyWhenItWasPosted) {
    Install();
#if !defined(_WIN32)
    // No session bus: the change is made, and said to be unannounced.
    SessionBus nowhere;
    nowhere.PointNowhere(Path("nobus"));
    // A missing bus does not make the command fail; the write succeeds with exit code 0, and only
    // the announced member shows the difference.
    JsonValue quiet = RunJson({"set", "ProfileOnTop", "1"}, 0);
    EXPECT_FALSE(quiet["announced"].boolean);
    ToolResult r = Run({"set", "ProfileOnTop", "0"});
    // The output says that the change was not announced, and the error stream gives the reason, so
    // the two are checked separately.
    EXPECT_EQ("ProfileOnTop (437) set to 0 (not announced)\n", r.out) << r.err;
    EXPECT_TRUE(Contains(r.err, "not announced: no session bus could be reached")) << r.err;
    // The set before this one wrote 1, so reading 0 proves that the second unannounced change was
    // stored too.
    EXPECT_EQ("0\n", Run({"get", "ProfileOnTop"}).out);
#endif
    // Outside Windows the object nowhere is still alive at this point, so the bus started here has
    // to take precedence over it. At the end of the test they are destroyed in reverse order, bus
    // first.
    SessionBus bus;
    // The bus must be running before the tool is started, and the assertion ends the test if it is
    // not, as the checks below would then fail for the wrong reason.
    ASSERT_TRUE(bus.Start(m_strRoot));
    JsonValue v = RunJson({"set", "ProfileOnTop", "1"}, 0);
    EXPECT_TRUE(v["announced"].boolean);
    // The values alternate between 1 and 0, so this set changes what the one before it left.
    ToolResult posted = Run({"set", "ProfileOnTop", "0"});
    EXPECT_EQ("ProfileOnTop (437) set to 0\n", posted.out) << posted.err;
    EXPECT_EQ("", posted.err);
}

TEST_F(ToolTest, HelpForTheToolAndEachCommand) {
    ToolResult r = Run({"--help"});
    EXPECT_EQ(0, r.code);
    EXPECT_TRUE(Contains(r.out, "install --bin-dir DIR --install-dir DIR")) << r.out;
    // Asking for help lifts the need for operands: "get" alone is refused with its usage line, but
    // "get --help" exits with 0.
    r = Run({"get", "--help"});
    EXPECT_EQ(0, r.code);
    EXPECT_TRUE(Contains(r.out, "--length N")) << r.out;
    // With --help the command only returns its text, so watch comes back at once instead of
    // waiting for changes.
    JsonValue v = RunJson({"watch", "--help"}, 0);
    EXPECT_TRUE(Contains(v["help"].text, "--count N"));
    r = Run({"frobnicate"});
    // Requested help goes to the output with code 0, while an unknown command is answered on the
    // error stream with code 2.
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(Contains(r.err, "unknown command")) << r.err;
}
}  // namespace
