/*
 * Feeds argument lists to TsParseCommandLine and inspects the result, without starting the tool.
 * One table covers which command lines are accepted, what command and operands they yield, and
 * which text a refusal contains. Two further tests check how option values are converted and
 * stored, and that the help text keeps up with the names TsCommandNames returns.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_view.h"

namespace {
// The command and positional fields are compared only when ok is true, and errorPart only when it
// is false. A failing row needs a non-empty errorPart, since an empty string is found in any
// error.
struct ParseCase {
    std::vector<std::string> args;
    bool ok;
    std::string command;
    std::vector<std::string> positional;
    std::string errorPart;  // for failures
};

TEST(ToolCli, CommandsOperandsAndOptionPlacement) {
    // Options may stand before or after the command. "-5" stays an operand, and after "--" even
    // "--json" is one. "help set" gives the command "set" with no operands. Naming either --all or
    // --store puts reset in its second form, so "reset --store user x" gets the usage line with
    // --all.
    const std::vector<ParseCase> cases = {
        {{"get", "HideTrayIcon"}, true, "get", {"HideTrayIcon"}, ""},
        {{"--json", "get", "407"}, true, "get", {"407"}, ""},
        {{"get", "x", "--location", "it-admin"}, true, "get", {"x"}, ""},
        {{"--location=it-admin", "paths"}, true, "paths", {}, ""},
        {{"set", "Interval", "-5"}, true, "set", {"Interval", "-5"}, ""},
        {{"set", "ImportPath", "--", "--json"}, true, "set", {"ImportPath", "--json"}, ""},
        {{"help", "set"}, true, "set", {}, ""},
        {{"get", "--help"}, true, "get", {}, ""},
        {{"--help"}, true, "", {}, ""},
        {{}, false, "", {}, "no command"},
        {{"frobnicate"}, false, "", {}, "unknown command \"frobnicate\" (try --help)"},
        {{"lsit"}, false, "", {}, "unknown command \"lsit\"; did you mean list?"},
        {{"reset", "HideTrayIcon"}, true, "reset", {"HideTrayIcon"}, ""},
        {{"reset", "--all", "--store", "it"}, true, "reset", {}, ""},
        {{"reset", "--all"}, false, "", {}, "usage: tolvar-settings reset --all --store STORE"},
        {{"reset", "--store", "user", "x"}, false, "", {}, "usage: tolvar-settings reset --all --store STORE"},
        {{"reset", "--all", "--store", "user", "x"}, false, "", {}, "reset --all takes no SETTING"},
        {{"reset"}, false, "", {}, "usage: tolvar-settings reset SETTING"},
        {{"dump", "--store", "it"}, true, "dump", {}, ""},
        {{"load"}, false, "", {}, "usage: tolvar-settings load FILE"},
        {{"--version"}, true, "", {}, ""},
        {{"get", "--all", "x"}, false, "", {}, "--all does not apply to get"},
        {{"get"}, false, "", {}, "usage: tolvar-settings get SETTING"},
        {{"get", "a", "b"}, false, "", {}, "usage: tolvar-settings get SETTING"},
        {{"set", "HideTrayIcon"}, false, "", {}, "usage: tolvar-settings set SETTING VALUE"},
        {{"verify"}, false, "", {}, "usage: tolvar-settings verify FILE"},
        {{"paths", "extra"}, false, "", {}, "usage: tolvar-settings paths"},
        {{"--location", "bogus", "paths"}, false, "", {}, "--location takes it-admin or default"},
        {{"--location", "it-admin", "--location", "default", "paths"}, false, "", {}, "given twice"},
        {{"get", "x", "--store", "user"}, false, "", {}, "--store does not apply to get"},
        {{"list", "--store", "nope"}, false, "", {}, "--store takes user, it"},
        {{"watch", "--count"}, false, "", {}, "--count needs a value"},
        {{"watch", "--count", "0"}, false, "", {}, "--count takes a positive number"},
        {{"get", "x", "--length", "128"}, false, "", {}, "--length takes 1 to 127"},
        {{"--json=1", "list"}, false, "", {}, "--json takes no value"},
        {{"list", "--verbose"}, false, "", {}, "unknown option --verbose"},
        {{"install", "--bin-dir", "b"}, false, "", {}, "install needs --bin-dir and --install-dir"},
        {{"install", "--bin-dir", "b", "--install-dir", "i", "--feature-set1", "-1"}, false, "", {}, "negative"},
    };
    for (const ParseCase& c : cases) {
        std::string joined;
        // Brackets keep the argument boundaries visible in a failure message, for example
        // [set][Interval][-5].
        for (const std::string& a : c.args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        TsCliResult r = TsParseCommandLine(c.args);
        // An unexpected verdict ends the whole test here, because the options of a refused line
        // are not worth comparing.
        ASSERT_EQ(c.ok, r.ok) << r.error;
        if (c.ok) {
            EXPECT_EQ(c.command, r.options.command);
            EXPECT_EQ(c.positional, r.options.positional);
        } else {
            // A row may quote just part of the message, such as "given twice".
            EXPECT_NE(std::string::npos, r.error.find(c.errorPart)) << r.error;
        }
    }
}

TEST(ToolCli, OptionValuesReachTheOptions) {
    TsCliResult r = TsParseCommandLine({"--json", "--location", "it-admin", "list", "--store", "IT-Tool"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.options.json);
    EXPECT_TRUE(r.options.itAdmin);
    // Store names are folded to lower case by the parser, so later code can compare them exactly.
    EXPECT_EQ("it-tool", r.options.store);

    r = TsParseCommandLine({"watch", "--count=3"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(3u, r.options.count);
    // The earlier parse set itAdmin; false here shows that each parse starts from fresh options.
    EXPECT_FALSE(r.options.itAdmin);

    r = TsParseCommandLine({"install", "--bin-dir", "/p/bin", "--install-dir", "/p", "--feature-set1", "0x8000"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ("/p/bin", r.options.binDir);
    EXPECT_EQ("/p", r.options.installDir);
    EXPECT_TRUE(r.options.hasFeatureSet1);
    EXPECT_EQ(0x8000u, r.options.featureSet1);
    // The has-flags tell an option that was left out from one given as 0, since the word itself is
    // 0 in both cases.
    EXPECT_FALSE(r.options.hasFeatureSet2);
    EXPECT_EQ(0u, r.options.featureSet2);
}

TEST(ToolCli, HelpExistsForEveryCommand) {
    // An unknown name yields an empty text, while the empty name yields the overview.
    EXPECT_TRUE(TsHelpText("nope").empty());
    std::string overview = TsHelpText("");
    for (const std::string& name : TsCommandNames()) {
        SCOPED_TRACE(name);
        // The two leading spaces match the indentation of a listed command, so a mention in
        // running text after a single space does not count.
        EXPECT_NE(std::string::npos, overview.find("  " + name)) << "missing from the overview";
        std::string text = TsHelpText(name);
        // Position 0 means that the text begins with the usage line; an empty text fails too,
        // because find then returns npos.
        EXPECT_EQ(0u, text.find("usage: tolvar-settings")) << text;
    }
}
}  // namespace
