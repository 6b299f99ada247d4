// The administrator's commands end to end: reset, describe, writable, dump,
// load, names and --version of the real program on a sandbox installation.
#include <string>
#include <vector>

#include "settings/catalogue.h"
#include "tool_fixture.h"
#include "values.h"
#if !defined(_WIN32)
#include "support/unix_users.h"
#endif

namespace {
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class AdminTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        Install();
        // On Windows the user's folder outlives the sandbox: start each test
        // from a fresh per-user copy. The first reads provision the per-user
        // and IT-policy stores.
        TsTestRemoveTree(UserPath());
        ToolResult r = Run({"list"});
        ASSERT_EQ(0, r.code) << r.err;
        JsonValue paths = RunJson({"paths"}, 0);
        m_strUser = paths["user"].text;
        m_strIt = paths["it"].text;
        m_strItTool = paths["itTool"].text;
        ASSERT_FALSE(TsTestReadFile(m_strUser).empty());
        ASSERT_FALSE(TsTestReadFile(m_strIt).empty());
    }

    void Set(const std::string& name, const std::string& value) {
        ToolResult r = Run({"set", name, value});
        ASSERT_EQ(0, r.code) << name << ": " << r.err;
    }
    std::string Get(const std::string& name) {
        ToolResult r = Run({"get", name});
        EXPECT_EQ(0, r.code) << name << ": " << r.err;
        return r.out;
    }

    std::string m_strUser;
    std::string m_strIt;
    std::string m_strItTool;
};

TEST_F(AdminTest, ResetTakesTheMasterValueOrTheBuiltInDefault) {
    // A master file whose Interval differs from the built-in 30000, stamped
    // as an installer would leave it.
    std::string master = TsTestReadFile(MasterPath());
    ASSERT_TRUE(Contains(master, "Interval=30000")) << master;
    ASSERT_TRUE(TsTestWriteFile(MasterPath(), Replaced(master, "Interval=30000", "Interval=45000")));
    ASSERT_EQ(0, Run({"stamp", MasterPath()}).code);

    Set("Interval", "20000");
    JsonValue v = RunJson({"reset", "Interval"}, 0);
    ASSERT_EQ(1u, v["changed"].items.size());
    EXPECT_EQ(45000, v["changed"].items[0]["value"].number);
    EXPECT_EQ("master file", v["changed"].items[0]["from"].text);
    EXPECT_EQ("45000\n", Get("Interval"));

    // A master file that fails its checksum is not trusted.
    ASSERT_TRUE(TsTestWriteFile(MasterPath(), TsTestReadFile(MasterPath()) + ";"));
    ToolResult r = Run({"reset", "Interval"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(Contains(r.out, "Interval (200) reset to 30000 (built-in: the master file")) << r.out;
    EXPECT_TRUE(Contains(r.out, "fails its checksum")) << r.out;
    EXPECT_EQ("30000\n", Get("Interval"));

    // An IT-policy setting goes back to its built-in default.
    Set("DisableAllUI", "1");
    r = Run({"reset", "DisableAllUI"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("DisableAllUI (421) reset to 0 (built-in)\n", r.out);
    EXPECT_EQ("0\n", Get("DisableAllUI"));
    r = Run({"reset", "DisableAllUI"});
    EXPECT_EQ("DisableAllUI (421) already holds 0 (built-in)\n", r.out);
}

TEST_F(AdminTest, ResetAllPutsAWholeStoreBack) {
    Set("HideTrayIcon", "1");
    Set("ImportPath", "D:\\import");
    Set("SelectedAdapter", "0a0b");
    JsonValue v = RunJson({"reset", "--all", "--store", "user"}, 0);
    std::vector<std::string> changed;
    for (const JsonValue& item : v["changed"].items) changed.push_back(item["key"].text);
    EXPECT_EQ(std::vector<std::string>({"ImportPath", "HideTrayIcon", "SelectedAdapter"}), changed);
    EXPECT_EQ(29u, v["unchanged"].items.size());
    EXPECT_EQ("0\n", Get("HideTrayIcon"));
    EXPECT_EQ("C:\n", Get("ImportPath"));
    EXPECT_EQ("00\n", Get("SelectedAdapter"));

    // SsoCiscoMode has no built-in default and keeps its value.
    Set("SsoCiscoMode", "1");
    Set("CacheCredentials", "0");
    ToolResult r = Run({"reset", "--all", "--store", "it"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(Contains(r.out, "CacheCredentials (412) reset to 1 (built-in)")) << r.out;
    EXPECT_TRUE(Contains(r.out, "SsoCiscoMode has no built-in default")) << r.out;
    EXPECT_EQ("1\n", Get("SsoCiscoMode"));
}

TEST_F(AdminTest, ResetRefusesWhatHasNoDefault) {
    const std::string before = TsTestReadFile(m_strUser);
    struct Case {
        std::vector<std::string> args;
        std::string errPart;
    };
    const std::vector<Case> cases = {
        {{"reset", "HideTrayIcn"}, "closest: HideTrayIcon (407)"},
        {{"reset", "InstallDir"}, "InstallDir is a read-only system setting"},
        {{"reset", "Throughput"}, "Throughput has no default to go back to (adapter-defaults store)"},
        {{"reset", "ExportOption"}, "(IT-tool store)"},
        {{"reset", "--all", "--store", "adapter"}, "the adapter-defaults store has no defaults"},
        {{"reset", "--all", "--store", "system"}, "the system store has no defaults"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        ToolResult r = Run(c.args);
        EXPECT_EQ(2, r.code);
        EXPECT_TRUE(Contains(r.err, c.errPart)) << r.err;
    }
    EXPECT_EQ(before, TsTestReadFile(m_strUser));
}

TEST_F(AdminTest, DescribeTellsKindRangeDefaultValueAndWhetherItCanBeWritten) {
    Set("Interval", "20000");
    JsonValue v = RunJson({"describe", "200"}, 0);
    EXPECT_EQ("SETTING_INTERVAL", v["setting"]["name"].text);
    EXPECT_EQ("number", v["setting"]["kind"].text);
    EXPECT_EQ("user", v["setting"]["store"].text);
    EXPECT_EQ("ZcfgSvc", v["setting"]["section"].text);
    EXPECT_EQ(m_strUser, v["file"].text);
    EXPECT_EQ("10000 to 2147483647", v["range"].text);
    EXPECT_EQ(30000, v["default"].number);
    EXPECT_EQ("master file", v["defaultFrom"].text);
    EXPECT_EQ(30000, v["builtInDefault"].number);
    EXPECT_EQ(20000, v["value"].number);
    EXPECT_TRUE(v["writable"].boolean);

    v = RunJson({"describe", "InstallDir"}, 0);
    EXPECT_EQ("read only", v["range"].text);
    EXPECT_EQ(JsonValue::TYPE_NULL, v["default"].type);
    EXPECT_EQ(InstallDir(), v["value"].text);
    EXPECT_FALSE(v["writable"].boolean);

    // No installer filled the adapter defaults, and their folder is missing
    // (install makes it; it is taken away here).
    TsTestRemoveTree(InstallDir() + "AutoImport");
    v = RunJson({"describe", "Throughput"}, 0);
    EXPECT_EQ(JsonValue::TYPE_NULL, v["default"].type);
    EXPECT_EQ(13, v["error"]["code"].number);
    EXPECT_FALSE(v["writable"].boolean);
    EXPECT_TRUE(Contains(v["notWritableBecause"].text, "does not exist")) << v["notWritableBecause"].text;

    ToolResult r = Run({"describe", "HideTrayIcon"});
    ASSERT_EQ(0, r.code) << r.err;
    for (const char* line : {"kind      flag\n", "range     0 or 1\n", "default   0 (master file)", "value     0\n",
                             "writable  yes\n", "section   KDA\n"}) {
        EXPECT_TRUE(Contains(r.out, line)) << line << " in\n" << r.out;
    }
    r = Run({"describe", "Intervall"});
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(Contains(r.err, "closest: Interval (200)")) << r.err;
}

TEST_F(AdminTest, WritableFollowsTheStoreFolder) {
    struct Case {
        std::string setting;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"HideTrayIcon", "true\n"},
        {"DisableAllUI", "true\n"},
        {"InstallDir", "false: a read-only system setting\n"},
    };
    for (const Case& c : cases) {
        ToolResult r = Run({"writable", c.setting});
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ(c.out, r.out) << c.setting;
    }
    // Without the folder install makes for the adapter defaults.
    TsTestRemoveTree(InstallDir() + "AutoImport");
    ToolResult r = Run({"writable", "Throughput"});
    EXPECT_EQ(0, r.code);
    EXPECT_TRUE(Contains(r.out, "false: its folder")) << r.out;
    ASSERT_TRUE(TsTestMakeDirs(InstallDir() + "AutoImport"));
    EXPECT_EQ("true\n", Run({"writable", "Throughput"}).out);
    JsonValue v = RunJson({"writable", "Throughput"}, 0);
    EXPECT_TRUE(v["writable"].boolean);
    EXPECT_EQ(2, Run({"writable", "Nope"}).code);
}

#if !defined(_WIN32)
TEST_F(AdminTest, WritableAsAUserWhoMayNotChangeThePolicy) {
    TS_TEST_REQUIRE_ROOT();
    TsTestUser user;
    std::string why;
    ASSERT_TRUE(user.Create(&why)) << why;
    const std::string home = Path("home-" + user.Name());
    ASSERT_TRUE(user.MakeFolder(home, 0700));
    // The IT-policy folder is root's, 0755, as the installation made it.
    TsTestEnv env = TsTestEnvSet(user.Environment(home), "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");

    TsTestRunResult r = TsTestRunAs(&user, {ToolPath(), "--json", "writable", "DisableAllUI"}, env, m_strRoot);
    ASSERT_EQ(0, r.code) << r.err;
    JsonValue v;
    ASSERT_TRUE(JsonParse(r.out, &v)) << r.out;
    EXPECT_FALSE(v["writable"].boolean);
    EXPECT_TRUE(Contains(v["notWritableBecause"].text, "may not write in the folder")) << r.out;
    // What writable says is what a write finds.
    r = TsTestRunAs(&user, {ToolPath(), "set", "DisableAllUI", "1"}, env, m_strRoot);
    EXPECT_EQ(1, r.code) << r.out;
    EXPECT_EQ("0\n", Get("DisableAllUI"));

    // The user's own settings folder is made by the first read or write, in
    // a home that is theirs: before either, a write can make it, as writable
    // says.
    r = TsTestRunAs(&user, {ToolPath(), "writable", "HideTrayIcon"}, env, m_strRoot);
    EXPECT_EQ("true\n", r.out) << r.err;
    r = TsTestRunAs(&user, {ToolPath(), "set", "HideTrayIcon", "1"}, env, m_strRoot);
    EXPECT_EQ(0, r.code) << r.err;
    r = TsTestRunAs(&user, {ToolPath(), "get", "HideTrayIcon"}, env, m_strRoot);
    EXPECT_EQ("1\n", r.out) << r.err;
    r = TsTestRunAs(&user, {ToolPath(), "writable", "HideTrayIcon"}, env, m_strRoot);
    EXPECT_EQ("true\n", r.out) << r.err;
}
#endif

// A value of the setting that no case of the table below gives it.
std::string OtherValue(const TsSetting& e) {
    return e.kind == SETTING_TYPE_DWORD ? "30000" : e.kind == SETTING_TYPE_BINARY ? "ff" : "other";
}

// A value text means the same to set, to an INI file's load and to a JSON
// file's load: each takes or refuses it as the library's check does, and what
// is taken reads back the same. (Blanks around a value are left out: the INI
// form drops them, as a store does.)
TEST_F(AdminTest, SetAndBothFormsOfLoadTakeAndRefuseTheSameTexts) {
    struct Case {
        std::string key;
        std::string text;
        bool taken;
        std::string shown;       // what get prints after it was taken
        std::string bySet = "";  // what get prints after set took a text the loads refuse
    };
    const std::vector<Case> cases = {
        {"HideTrayIcon", "1", true, "1"},
        {"HideTrayIcon", "0", true, "0"},
        // The command line's flag words are set's own spelling, no value
        // texts: a file for load refuses them.
        {"HideTrayIcon", "on", false, "", "1"},
        {"HideTrayIcon", "true", false, "", "1"},
        {"HideTrayIcon", "yes", false, "", "1"},
        {"HideTrayIcon", "off", false, "", "0"},
        {"HideTrayIcon", "2", false, ""},
        {"HideTrayIcon", "01", false, ""},
        {"Interval", "20000", true, "20000"},
        {"Interval", "0x4E20", true, "20000"},
        {"Interval", "9999", false, ""},
        {"Interval", "-5", false, ""},
        {"Interval", "+5", false, ""},
        {"Interval", "4294967296", false, ""},
        {"Interval", "12abc", false, ""},
        {"SelectedAdapter", "00AB10", true, "00ab10"},
        {"SelectedAdapter", "0102fe00", true, "0102fe00"},
        {"SelectedAdapter", "abc", false, ""},
        {"SelectedAdapter", "zz", false, ""},
        {"DefEAPSIMID", std::string(59, 'x'), true, std::string(59, 'x')},
        {"DefEAPSIMID", std::string(60, 'x'), false, ""},
        {"InstallDir", "/opt", false, ""},
    };
    const std::string ini = Path("value.ini");
    const std::string json = Path("value.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.text.substr(0, 12));
        const TsSetting* e = TsResolveSetting(c.key);
        ASSERT_NE(nullptr, e);
        const std::string section = e->section ? e->section : "KDA";
        ASSERT_TRUE(TsTestWriteFile(ini, "[" + section + "]\r\n" + c.key + "=" + c.text + "\r\n"));
        ASSERT_TRUE(TsTestWriteFile(json, "{\"settings\":[{\"section\":\"" + section + "\",\"key\":\"" + c.key +
                                              "\",\"value\":\"" + c.text + "\"}]}"));
        const std::vector<std::vector<std::string>> ways = {{"set", c.key, c.text}, {"load", ini}, {"load", json}};
        for (const std::vector<std::string>& way : ways) {
            SCOPED_TRACE(way[0] + " " + way[1].substr(way[1].size() - 4));
            const bool taken = c.taken || (way[0] == "set" && !c.bySet.empty());
            const std::string shown = c.taken ? c.shown : c.bySet;
            // Each way starts from a value other than the one given.
            if (taken) Set(c.key, shown == "1" ? "0" : e->kind == SETTING_TYPE_BOOL ? "1" : OtherValue(*e));
            ToolResult r = Run(way);
            EXPECT_EQ(taken ? 0 : 2, r.code) << r.out << r.err;
            if (taken) {
                EXPECT_EQ(shown + "\n", Get(c.key));
            }
        }
    }
    // JSON's own true and false are no value texts of the documented form.
    ASSERT_TRUE(
        TsTestWriteFile(json, "{\"settings\":[{\"section\":\"KDA\",\"key\":\"HideTrayIcon\",\"value\":true}]}"));
    ToolResult r = Run({"load", json});
    EXPECT_EQ(2, r.code) << r.out;
}

TEST_F(AdminTest, LoadOfADumpGivesByteEqualStores) {
    // Values whose stored form is easily lost: blanks and quotes kept by
    // quoting, binary bytes that end in zeros, the top of the number range.
    Set("ImportPath", "  two blanks");
    Set("ExportPath", "'quoted'");
    Set("SelectedAdapter", "0a0000");
    Set("LaunchLowTime", "4294967294");
    Set("SsoCiscoMode", "1");
    for (const std::string& form : {std::string("ini"), std::string("json")}) {
        SCOPED_TRACE(form);
        struct Store {
            std::string name;
            std::string file;
        };
        const std::vector<Store> stores = {{"user", m_strUser}, {"it", m_strIt}};
        for (const Store& s : stores) {
            SCOPED_TRACE(s.name);
            std::vector<std::string> args = {"dump", "--store", s.name};
            if (form == "json") args.insert(args.begin(), "--json");
            ToolResult dump = Run(args);
            ASSERT_EQ(0, dump.code) << dump.err;
            const std::string dumpFile = Path("dump-" + s.name + "." + form);
            ASSERT_TRUE(TsTestWriteFile(dumpFile, dump.out));
            const std::string before = TsTestReadFile(s.file);

            if (s.name == "user") {
                Set("ImportPath", "elsewhere");
                Set("ExportPath", "x");
                Set("SelectedAdapter", "ff");
                Set("LaunchLowTime", "1");
            } else {
                Set("SsoCiscoMode", "0");
                Set("SecurityLevel", "2");
            }
            ASSERT_NE(before, TsTestReadFile(s.file));
            ToolResult load = Run({"load", dumpFile});
            ASSERT_EQ(0, load.code) << load.err;
            EXPECT_EQ(before, TsTestReadFile(s.file)) << load.out;
            // Loading it again changes nothing.
            JsonValue again = RunJson({"load", dumpFile}, 0);
            EXPECT_TRUE(again["changed"].items.empty());
        }
    }
    EXPECT_EQ("  two blanks\n", Get("ImportPath"));
    EXPECT_EQ("'quoted'\n", Get("ExportPath"));
    EXPECT_EQ("0a0000\n", Run({"get", "SelectedAdapter", "--length", "3"}).out);
}

// Every text that the header promises reads back as written does, through
// the tool: blanks and tabs at either end, quotes, both, and a byte of the
// code page; the dump of each loads back to the same store.
TEST_F(AdminTest, TextValuesReadBackAsWritten) {
    const std::vector<std::string> texts = {" a",        "a ",    "\tabc",   "abc\t",   " ",          "\t",
                                            " \t x \t ", "\"q\"", "'q'",     " \"x\" ", "a\"b",       "\"",
                                            "\"\"",      "'",     "  two  ", "\t'q'\t", "C:\\caf\xe9"};
    for (const std::string& text : texts) {
        SCOPED_TRACE("[" + text + "]");
        Set("ImportPath", text);
        EXPECT_EQ(text + "\n", Get("ImportPath"));
        ToolResult dump = Run({"--json", "dump"});
        ASSERT_EQ(0, dump.code) << dump.err;
        const std::string before = TsTestReadFile(m_strUser);
        ASSERT_TRUE(TsTestWriteFile(Path("one.json"), dump.out));
        Set("ImportPath", "elsewhere");
        ToolResult load = Run({"load", Path("one.json")});
        ASSERT_EQ(0, load.code) << load.err;
        EXPECT_EQ(before, TsTestReadFile(m_strUser));
    }
}

// The marker a read takes for a missing key would read back as no value at
// all, so neither a set nor a load stores it.
TEST_F(AdminTest, TheMissingValueMarkerIsNoTextValue) {
    Set("ImportPath", "kept");
    const std::string before = TsTestReadFile(m_strUser);
    ToolResult r = Run({"set", "ImportPath", "<xdefaultx>"});
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(Contains(r.err, "ImportPath: the text \"<xdefaultx>\" marks a missing value and is never stored"))
        << r.err;
    const std::string file = Path("marker.ini");
    ASSERT_TRUE(TsTestWriteFile(file, "[KDA]\nHideTrayIcon=1\nImportPath=<xdefaultx>\n"));
    r = Run({"load", file});
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(Contains(r.err, "line 3: ImportPath: the text \"<xdefaultx>\" marks a missing value")) << r.err;
    EXPECT_TRUE(Contains(r.err, "nothing was written")) << r.err;
    EXPECT_EQ(before, TsTestReadFile(m_strUser));
    EXPECT_EQ("kept\n", Get("ImportPath"));
}

TEST_F(AdminTest, DumpShowsWhatItCannotRead) {
    ToolResult r = Run({"dump", "--store", "adapter"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(Contains(r.out, "[ADAPTER_SETTINGS]\n; AdhocChannel52: no value (ERROR_INVALID_DATA (13))\n")) << r.out;
    JsonValue v = RunJson({"dump", "--store", "it-tool"}, 0);
    ASSERT_EQ(2u, v["settings"].items.size());
    EXPECT_TRUE(v["settings"].items[0].Has("error"));
    // A dump of nothing but unreadable values loads nothing.
    ASSERT_TRUE(TsTestWriteFile(Path("adapter.ini"), r.out));
    r = Run({"load", Path("adapter.ini")});
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(Contains(r.err, "holds no values")) << r.err;
    r = Run({"dump", "--store", "system"});
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(Contains(r.err, "read-only registry values")) << r.err;
}

TEST_F(AdminTest, LoadWithOneBadValueWritesNothing) {
    ToolResult dump = Run({"dump"});
    ASSERT_EQ(0, dump.code) << dump.err;
    const std::string good = Replaced(dump.out, "HideTrayIcon=0", "HideTrayIcon=1");
    ASSERT_NE(good, dump.out);
    struct Case {
        std::string name;
        std::string content;
        std::string errPart;
    };
    const std::vector<Case> cases = {
        {"range", Replaced(good, "Interval=30000", "Interval=9999"),
         "Interval: the value must be 10000 to 2147483647, not 9999"},
        {"unknown", good + "HideTrayIcn=1\n", "unknown setting \"HideTrayIcn\"; closest: HideTrayIcon (407)"},
        {"section", good + "[ZcfgSvc]\nHideAlerts=1\n", "HideAlerts belongs in [KDA], not [ZcfgSvc]"},
        {"twice", good + "[KDA]\nHideTrayIcon=0\n", "HideTrayIcon is given twice"},
        {"system", good + "[X]\nInstallDir=/x\n", "InstallDir: a read-only system setting"},
        {"kind", Replaced(good, "SelectedAdapter=00", "SelectedAdapter=xyz"), "an even number"},
        {"line", good + "not a setting\n", "not a KEY=VALUE line"},
        {"no section", "HideTrayIcon=1\n" + good, "line 1: a value before the first [SECTION]"},
        {"json",
         "{\"settings\":[{\"section\":\"KDA\",\"key\":\"HideTrayIcon\",\"value\":1},"
         "{\"section\":\"ZcfgSvc\",\"key\":\"Interval\",\"value\":-1}]}",
         "settings[1]: \"value\" is a string or a whole number"},
        {"not json", "{\"settings\": 5}", "not the JSON of dump --json"},
    };
    const std::string userBefore = TsTestReadFile(m_strUser);
    const std::string itBefore = TsTestReadFile(m_strIt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Path("bad.ini");
        ASSERT_TRUE(TsTestWriteFile(file, c.content));
        ToolResult r = Run({"load", file});
        EXPECT_EQ(2, r.code);
        EXPECT_TRUE(Contains(r.err, c.errPart)) << r.err;
        EXPECT_TRUE(Contains(r.err, "nothing was written")) << r.err;
        EXPECT_EQ("", r.out);
        EXPECT_EQ(userBefore, TsTestReadFile(m_strUser));
        EXPECT_EQ(itBefore, TsTestReadFile(m_strIt));
    }
    ASSERT_TRUE(TsTestWriteFile(Path("bad.ini"), cases[0].content));
    JsonValue v = RunJson({"load", Path("bad.ini")}, 2);
    EXPECT_EQ("usage", v["error"]["kind"].text);
    ASSERT_EQ(1u, v["error"]["problems"].items.size());
    EXPECT_TRUE(Contains(v["error"]["problems"].items[0].text, "9999"));
    ToolResult r = Run({"load", Path("missing.ini")});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(Contains(r.err, "cannot be read")) << r.err;
}

TEST_F(AdminTest, LoadThatFailsMidwaySetsBackWhatItChanged) {
    // The IT-tool file cannot be written when a folder stands in its place.
    // On Windows that file lives in the machine's common data folder, beyond
    // the sandbox, so whatever was there is put back afterwards.
    const TsTestPutBackFile putBack(m_strItTool);
    TsTestRemoveTree(m_strItTool);
    ASSERT_TRUE(TsTestMakeDirs(m_strItTool));
    const std::string userBefore = TsTestReadFile(m_strUser);
    const std::string itBefore = TsTestReadFile(m_strIt);
    const std::string file = Path("mixed.ini");
    ASSERT_TRUE(TsTestWriteFile(file,
                                "[KDA]\nHideTrayIcon=1\nImportPath=D:\n[CHICKEN_BITS]\nVOIP=1\n"
                                "[IT_SETTINGS]\nExportOption=2\n"));
    ToolResult r = Run({"load", file});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(Contains(r.err, "writing ExportOption (205) failed: ERROR_INVALID_PARAMETER (87)")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Set back: VOIP, ImportPath, HideTrayIcon.")) << r.err;
    EXPECT_EQ(userBefore, TsTestReadFile(m_strUser));
    EXPECT_EQ(itBefore, TsTestReadFile(m_strIt));

    JsonValue v = RunJson({"load", file}, 1);
    EXPECT_EQ(205, v["setting"]["id"].number);
    EXPECT_EQ(3u, v["restored"].items.size());
    EXPECT_TRUE(v["notRestored"].items.empty());
    EXPECT_EQ(userBefore, TsTestReadFile(m_strUser));
}

TEST_F(AdminTest, NamesVersionAndMistypedCommands) {
    ToolResult r = Run({"names", "--store", "it-tool"});
    EXPECT_EQ("ExportOption\nProfileOnTop\n", r.out);
    // Kinds in any letter case, alone or with a store.
    EXPECT_EQ("SelectedAdapter\n", Run({"names", "--kind", "Binary"}).out);
    EXPECT_EQ("ProfileOnTop\n", Run({"names", "--store", "it-tool", "--kind", "flag"}).out);
    r = Run({"names", "--kind", "bool"});
    EXPECT_EQ(2, r.code);
    EXPECT_NE(std::string::npos, r.err.find("--kind takes flag, number, text or binary")) << r.err;
    size_t count = 0;
    TsCatalogueEntries(&count);
    EXPECT_EQ(count, RunJson({"names"}, 0)["names"].items.size());

    r = Run({"--version"});
    EXPECT_EQ(0, r.code);
    EXPECT_EQ(0u, r.out.find("tolvar-settings ")) << r.out;
    JsonValue v = RunJson({"--version"}, 0);
    EXPECT_FALSE(v["version"].text.empty());

    r = Run({"dmup"});
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(Contains(r.err, "unknown command \"dmup\"; did you mean dump?")) << r.err;
    v = RunJson({"wirtable", "x"}, 2);
    EXPECT_TRUE(Contains(v["error"]["message"].text, "did you mean writable?"));
}
}  // namespace
