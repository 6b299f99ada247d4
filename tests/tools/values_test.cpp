/*
 * Checks the tool's conversions without starting the tool: names to settings, texts to values and
 * back, result codes to messages, and texts to JSON. The tables pair an input with the expected
 * result, or with a part of the error text when the input is refused. SCOPED_TRACE names the
 * failing row. An ASSERT in a loop ends the whole test, while an EXPECT lets the remaining rows
 * run. Several tests fill the output with a marker first, to prove that a refused input leaves it
 * alone.
 */
#include "values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_view.h"

namespace {
// A setting is found by its key, by its constant's name with or without SETTING_, or by its
// number, and letter case does not matter. Blanks are not trimmed, so a trailing one makes the
// name unknown.
TEST(ToolValues, SettingNamesResolveInEveryForm) {
    struct Case {
        std::string text;
        long id;  // -1: unknown
    };
    // A number counts only when a setting has it: 407 resolves, 216 and 417 do not. A leading
    // digit does not make a text a number, as 1xAuthType shows. The twenty nines exceed 64 bits
    // and must end as unknown, not wrap round to some valid id.
    const std::vector<Case> cases = {
        {"HideTrayIcon", 407},
        {"hidetrayicon", 407},
        {"SETTING_HIDE_TRAY_ICON", 407},
        {"hide_tray_icon", 407},
        {"setting_interval", 200},
        {"407", 407},
        {"0", 0},
        {"BinDir", 1},
        {"600", 600},
        {"1xAuthType", 208},
        {"1X_AUTH_TYPE", 208},
        {"216", -1},
        {"417", -1},
        {"-1", -1},
        {"99999999999999999999", -1},
        {"", -1},
        {"SETTING_", -1},
        {"HideTrayIcon ", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const TsSetting* e = TsResolveSetting(c.text);
        // The pointer is checked before its id is read; ASSERT_NE leaves the test on null, where
        // an EXPECT would go on to dereference it.
        if (c.id < 0) {
            EXPECT_EQ(nullptr, e);
        } else {
            ASSERT_NE(nullptr, e);
            EXPECT_EQ(c.id, static_cast<long>(e->id));
        }
    }
}

TEST(ToolValues, UnknownNamesSuggestTheNearestSettings) {
    struct Case {
        std::string text;
        long nearest;
    };
    // Each text is one edit away from its setting once case and prefix are set aside: a letter
    // missing in HideTrayIcn, one too many in Intervall and in the plural ICONS, and an o for an e
    // in selectedadaptor.
    const std::vector<Case> cases = {
        {"HideTrayIcn", 407}, {"Intervall", 200}, {"SETTING_HIDE_TRAY_ICONS", 407}, {"selectedadaptor", 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<const TsSetting*> closest = TsClosestSettings(c.text, 3);
        // Three are asked for and three must come back, but only the first place is fixed; the
        // order of the others is left open.
        ASSERT_EQ(3u, closest.size());
        EXPECT_EQ(c.nearest, static_cast<long>(closest[0]->id));
    }
    std::string message = TsUnknownSettingMessage("HideTrayIcn");
    // The message must repeat the text as typed, in quotes, and offer the nearest setting with its
    // number.
    EXPECT_NE(std::string::npos, message.find("\"HideTrayIcn\"")) << message;
    EXPECT_NE(std::string::npos, message.find("HideTrayIcon (407)")) << message;
}

// The distance counts inserted, removed and replaced letters. From kitten to sitting that is k to
// s, e to i and an added g, so 3. Against an empty text it is the other text's length.
TEST(ToolValues, EditDistanceIgnoresCase) {
    EXPECT_EQ(0u, TsEditDistance("", ""));
    EXPECT_EQ(3u, TsEditDistance("abc", ""));
    EXPECT_EQ(3u, TsEditDistance("", "abc"));
    EXPECT_EQ(3u, TsEditDistance("kitten", "sitting"));
    EXPECT_EQ(0u, TsEditDistance("ABC", "abc"));
    EXPECT_EQ(1u, TsEditDistance("abc", "abd"));
    // With replacements alone, lsit to list would cost 2.
    EXPECT_EQ(1u, TsEditDistance("lsit", "list"));  // a swap of neighbours is one edit
}

// The command line spells flags in words too; anything else, and every
// other kind's text, reaches the library's check as it was given.
TEST(ToolValues, CommandLineFlagWordsBecomeValueTexts) {
    // One setting of each sort is needed, because the same word is translated for a flag and left
    // alone for a text.
    const TsSetting* flag = TsFindSettingById(SETTING_HIDE_TRAY_ICON);
    const TsSetting* text = TsFindSettingById(SETTING_IMPORT_PATH);
    ASSERT_NE(nullptr, flag);
    ASSERT_NE(nullptr, text);
    // Words match in any letter case but only as a whole: "On" becomes "1", while "truee" and "
    // on" pass through unchanged, so that the later check can refuse them with the text the user
    // typed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"true", "1"}, {"On", "1"}, {"YES", "1"},       {"false", "0"}, {"off", "0"},
        {"No", "0"},   {"1", "1"},  {"truee", "truee"}, {" on", " on"}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.first + "\"");
        EXPECT_EQ(c.second, TsCommandLineValueText(*flag, c.first));
    }
    // For a text setting "on" is an ordinary value and must not turn into "1".
    EXPECT_EQ("on", TsCommandLineValueText(*text, "on"));
}

// A value text is taken or refused by the library's own check, so the words
// of the command line are refused where value texts are asked for (a file
// for load).
TEST(ToolValues, FlagWords) {
    struct Case {
        std::string text;
        bool ok;
        std::string value;
    };
    // Only the exact texts 0 and 1 are flags, so "01" and " 1" fail although they read as the
    // number 1. The last row gives its length explicitly, because a string built from the bare
    // literal would stop at the NUL and become the valid "1".
    const std::vector<Case> cases = {{"1", true, "1"},     {"0", true, "0"},
                                     {"true", false, ""},  {"FALSE", false, ""},
                                     {"On", false, ""},    {"off", false, ""},
                                     {"yes", false, ""},   {"No", false, ""},
                                     {"2", false, ""},     {"", false, ""},
                                     {"truee", false, ""}, {" 1", false, ""},
                                     {"01", false, ""},    {std::string("1\0", 2), false, ""}};
    const TsSetting* flag = TsFindSettingById(SETTING_HIDE_TRAY_ICON);
    ASSERT_NE(nullptr, flag);
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        TsValue value;
        // A marker: on success it must be replaced, on refusal it must still be there.
        value.text = "42";
        std::string error;
        ASSERT_EQ(c.ok, TsParseValue(*flag, c.text, &value, &error));
        if (c.ok) {
            EXPECT_EQ(c.value, TsValueText(value));
            EXPECT_EQ(SETTING_TYPE_BOOL, value.kind);
        } else {
            EXPECT_EQ("42", value.text);
            // Either reason will do, since the row with a NUL inside may be refused for the NUL
            // before the flag rule is reached.
            EXPECT_TRUE(error.find("0 or 1") != std::string::npos || error.find("NUL") != std::string::npos) << error;
        }
    }
}

// The limit is 4294967295 whatever the width of unsigned long. On platforms where that type has 64
// bits, 4294967296 would fit into it, so the parser must compare with the limit and cannot rely on
// the type overflowing.
TEST(ToolValues, NumbersDecimalAndHexWithinThirtyTwoBits) {
    struct Case {
        std::string text;
        bool ok;
        unsigned long value;
        std::string errorPart;
    };
    // 0x4e20 is 4*4096 + 14*256 + 2*16 = 20000. The text of 23 nines is too long even for 64 bits
    // and must still be reported as too large. A bare "0x" has no digits after its prefix and
    // fails like any other malformed number.
    const std::vector<Case> cases = {
        {"0", true, 0, ""},
        {"20000", true, 20000, ""},
        {"4294967295", true, 0xFFFFFFFFul, ""},
        {"0xFFFFFFFF", true, 0xFFFFFFFFul, ""},
        {"0x4e20", true, 20000, ""},
        {"0X10", true, 16, ""},
        {"4294967296", false, 0, "at most 4294967295"},
        {"0x100000000", false, 0, "at most 4294967295"},
        {"99999999999999999999999", false, 0, "at most 4294967295"},
        {"-1", false, 0, "negative"},
        {"12a", false, 0, "decimal digits"},
        {"0x", false, 0, "decimal digits"},
        {"0xg1", false, 0, "decimal digits"},
        {"", false, 0, "decimal digits"},
        {" 5", false, 0, "decimal digits"},
        {"+5", false, 0, "decimal digits"},
        {"1.5", false, 0, "decimal digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // A marker that no accepted row expects; a refused text must leave it at 7.
        unsigned long value = 7;
        std::string error;
        ASSERT_EQ(c.ok, TsParseNumber(c.text, &value, &error));
        if (c.ok) {
            EXPECT_EQ(c.value, value);
        } else {
            EXPECT_EQ(7u, value);
            EXPECT_NE(std::string::npos, error.find(c.errorPart)) << error;
        }
    }
}

// An empty text is a valid value, and blanks at both ends belong to the value and come back
// unchanged. LF, CR and NUL are each refused wherever they stand in the text.
TEST(ToolValues, TextRefusesLineBreaks) {
    const TsSetting* text = TsFindSettingById(SETTING_IMPORT_PATH);
    ASSERT_NE(nullptr, text);
    TsValue value;
    std::string error;
    EXPECT_TRUE(TsParseValue(*text, "", &value, &error));
    EXPECT_TRUE(TsParseValue(*text, "  C:\\with blanks  ", &value, &error));
    EXPECT_EQ("  C:\\with blanks  ", TsValueText(value));
    EXPECT_FALSE(TsParseValue(*text, "line\nbreak", &value, &error));
    EXPECT_NE(std::string::npos, error.find("line break"));
    EXPECT_FALSE(TsParseValue(*text, "carriage\rreturn", &value, &error));
    // The length 10 is 3 + 1 + 6 characters; without it the string would end at the NUL and be
    // accepted as "nul".
    EXPECT_FALSE(TsParseValue(*text, std::string("nul\0inside", 10), &value, &error));
}

// Upper-case digits are accepted but the value is shown in lower case, so 00AB10 and 00ab10 give
// the same text.
TEST(ToolValues, HexDigitsInEitherCaseAndInTheOneFormBack) {
    struct Case {
        std::string text;
        bool ok;
        std::string shown;  // the value text when ok, a part of the error otherwise
    };
    // Two digits make one byte: 254 digits are the 127 bytes allowed, 256 digits are 128 and one
    // byte too many. "0x10" has an even length and fails on the x, as binary values take no
    // prefix.
    const std::vector<Case> cases = {
        {"", true, ""},
        {"00ab10", true, "00ab10"},
        {"00AB10", true, "00ab10"},
        {"0102fe00", true, "0102fe00"},
        {std::string(254, 'f'), true, std::string(254, 'f')},
        {std::string(256, 'f'), false, "0 to 127 bytes"},
        {"abc", false, "even number"},
        {"zz", false, "hexadecimal digits"},
        {"0x10", false, "hexadecimal digits"},
    };
    const TsSetting* binary = TsFindSettingById(SETTING_SELECTED_ADAPTER);
    ASSERT_NE(nullptr, binary);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12));
        TsValue value;
        // A marker in the form of a valid value, which a refused text must not disturb.
        value.text = "09";
        std::string error;
        ASSERT_EQ(c.ok, TsParseValue(*binary, c.text, &value, &error));
        if (c.ok) {
            EXPECT_EQ(c.shown, TsValueText(value));
            // The JSON form of a binary value is the same hex text as a string, not a list of
            // numbers.
            EXPECT_EQ(TsJson(c.shown), TsValueJson(value));
        } else {
            EXPECT_EQ("09", value.text);
            EXPECT_NE(std::string::npos, error.find(c.shown)) << error;
        }
    }
    const unsigned char bytes[] = {0x00, 0xAB, 0x10, 0xFF};
    // Bytes below 16 keep their leading zero, which is why 0x00 gives "00"; otherwise the text
    // could not be split back into bytes.
    EXPECT_EQ("00ab10ff", TsFormatHex(bytes, 4));
    EXPECT_EQ("", TsFormatHex(bytes, 0));
}

// Only the first letter is lowered, and only when it does not begin a word in capitals:
// "Permission denied" changes, "EACCES refused" does not. A single capital such as "A" is lowered
// all the same.
TEST(ToolValues, SystemMessagesReadAsTheMiddleOfASentence) {
    const struct {
        const char* message;
        const char* expected;
    } cases[] = {
        {"Permission denied", "permission denied"},
        {"A", "a"},
        {"EACCES refused", "EACCES refused"},  // a word in capitals keeps them
        {"No such file", "no such file"},
        {"already lower", "already lower"},
        {"", ""},
        {"\xC3\x89"
         "chec",
         "\xC3\x89"
         "chec"},  // only ASCII letters change
    };
    // The literal with the accented capital is split in the table because a hex escape runs on
    // over following hex digits and would swallow the c. Its first byte is not ASCII, so the text
    // must come back unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, TsLowerFirstLetter(c.message)) << c.message;
    }
}

// Each store's name must parse back to the same store.
TEST(ToolValues, StoreNamesAndKinds) {
    for (int s :
         {TOLVAR_STORE_USER, TOLVAR_STORE_IT, TOLVAR_STORE_ADAPTER, TOLVAR_STORE_IT_TOOL, TOLVAR_STORE_SYSTEM}) {
        // Parsing has to overwrite this start value; for the other stores a call that only
        // returned true would fail the comparison.
        int back = TOLVAR_STORE_SYSTEM;
        SCOPED_TRACE(TsStoreName(s));
        ASSERT_TRUE(TsParseStoreName(TsStoreName(s), &back));
        EXPECT_EQ(s, back);
    }
    int store = TOLVAR_STORE_USER;
    EXPECT_TRUE(TsParseStoreName("IT", &store));
    EXPECT_EQ(TOLVAR_STORE_IT, store);
    EXPECT_FALSE(TsParseStoreName("registry", &store));
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ("binary", TsKindName(SETTING_TYPE_BINARY));
    EXPECT_STREQ("flag", TsKindName(SETTING_TYPE_BOOL));
}

// A known code is shown by name and number, an unknown one by number alone. The meaning depends on
// the code, on the setting and its store, and on whether it was a write.
TEST(ToolValues, ResultCodesNamedAndExplained) {
    EXPECT_EQ("ERROR_INVALID_PARAMETER (87)", TsResultName(87));
    EXPECT_EQ("ERROR_INVALID_DATA (13)", TsResultName(13));
    EXPECT_EQ("ERROR_NOT_FOUND (1168)", TsResultName(1168));
    // A code the library never answers (it names 5 now that its describing
    // functions answer ERROR_ACCESS_DENIED).
    EXPECT_EQ("error 1234", TsResultName(1234));

    struct Case {
        long id;
        long code;
        bool write;
        std::string part;
    };
    // The same code reads differently by context: 87 names the per-user file for Interval and the
    // IT-tool file for ExportOption, and 13 means read-only when writing InstallDir but points to
    // the adapter-defaults file when reading Throughput.
    const std::vector<Case> cases = {
        {SETTING_INTERVAL, 87, true, "the per-user settings file could not be written"},
        {SETTING_EXPORT_OPTION, 87, true, "the IT-tool file could not be written"},
        {SETTING_BIN_DIR, 1168, false, "\"BinDir\""},
        {SETTING_INSTALL_DIR, 13, true, "read-only"},
        {SETTING_THROUGHPUT, 13, false, "adapter-defaults file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const TsSetting* e = TsFindSettingById(c.id);
        ASSERT_NE(nullptr, e);
        std::string meaning = TsResultMeaning(c.code, *e, c.write);
        EXPECT_NE(std::string::npos, meaning.find(c.part)) << meaning;
    }
    // With the system's reason, a failed write says it instead of guessing;
    // a read does not take one.
    const TsSetting* interval = TsFindSettingById(SETTING_INTERVAL);
    ASSERT_NE(nullptr, interval);
    EXPECT_EQ("the value was not stored: the per-user settings file could not be written: no space left on device.",
              TsResultMeaning(87, *interval, true, "no space left on device"));
    // Both calls must give the same sentence, which shows that the extra reason is dropped for a
    // read.
    EXPECT_EQ(TsResultMeaning(13, *interval, false), TsResultMeaning(13, *interval, false, "ignored"));
}

// The ranges belong to the single setting, not to its kind: 9999 is a fine number but too small
// for Interval.
TEST(ToolValues, ValuesAreCheckedAgainstTheLibrarysRanges) {
    struct Case {
        long id;
        std::string text;
        bool ok;
        std::string shown;  // TsValueText when ok, a part of the error otherwise
    };
    // Rows sit on both sides of a limit where they can: 2147483647 and 2147483648, 59 and 60
    // bytes, 260 and 261 bytes. LaunchLowTime stops at 4294967294, because 4294967295 is kept to
    // mark a missing value. ExportOption shows that a hex text is stored as a number and comes
    // back in decimal.
    const std::vector<Case> cases = {
        {SETTING_INTERVAL, "10000", true, "10000"},
        {SETTING_INTERVAL, "2147483647", true, "2147483647"},
        {SETTING_INTERVAL, "9999", false, "must be 10000 to 2147483647, not 9999"},
        {SETTING_BALLOON_TIP_TIMEOUT, "2147483648", false, "10000 to 2147483647"},
        {SETTING_AUTO_CONNECT, "2", true, "2"},
        {SETTING_SECURITY_LEVEL, "3", false, "0 to 2"},
        {SETTING_EXPORT_OPTION, "0", false, "1 to 3"},
        {SETTING_EXPORT_OPTION, "0x3", true, "3"},
        {SETTING_LAUNCH_LOW_TIME, "4294967294", true, "4294967294"},
        {SETTING_LAUNCH_LOW_TIME, "0xFFFFFFFF", false, "4294967295 marks a missing value"},
        {SETTING_HIDE_TRAY_ICON, "yes", false, "a flag takes 0 or 1"},
        {SETTING_HIDE_TRAY_ICON, "1", true, "1"},
        {SETTING_HIDE_TRAY_ICON, "2", false, "a flag takes 0 or 1"},
        {SETTING_DEF_EAP_SIM_ID, std::string(59, 'x'), true, std::string(59, 'x')},
        {SETTING_DEF_EAP_SIM_ID, std::string(60, 'x'), false, "at most 59 bytes without line breaks, not 60 bytes"},
        {SETTING_IMPORT_PATH, std::string(260, 'p'), true, std::string(260, 'p')},
        {SETTING_IMPORT_PATH, std::string(261, 'p'), false, "at most 260 bytes"},
        {SETTING_SELECTED_ADAPTER, "", true, ""},
        {SETTING_SELECTED_ADAPTER, "00AB", true, "00ab"},
        {SETTING_INSTALL_DIR, "/x", false, "read-only system setting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " = " + c.text.substr(0, 20));
        const TsSetting* e = TsFindSettingById(c.id);
        ASSERT_NE(nullptr, e);
        TsValue v;
        std::string error;
        ASSERT_EQ(c.ok, TsParseValue(*e, c.text, &v, &error)) << error;
        if (c.ok) {
            EXPECT_EQ(c.shown, TsValueText(v));
        } else {
            // For a refused row, shown is looked for inside the message, so the wording around it
            // may change.
            EXPECT_NE(std::string::npos, error.find(c.shown)) << error;
        }
    }
}

TEST(ToolValues, EveryKeyNamesOneSetting) {
    // load finds a setting by its key alone, whatever the store.
    size_t count = 0;
    const TsSetting* entries = TsSettings(&count);
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            // Distance 0 means equal apart from letter case, so two keys that differ only in case
            // fail too. Starting j at i + 1 compares each pair once and no key with itself.
            EXPECT_NE(0u, TsEditDistance(entries[i].key, entries[j].key)) << entries[i].key;
        }
    }
}

// "descirbe" and "laod" are one swap from their commands. "rest" is one edit from reset but two
// from set and get, so only reset comes back. "DUMP" matches at distance 0. When nothing is near,
// the result is empty instead of the least bad guess.
TEST(ToolValues, MistypedWordsFindTheirNearestCandidates) {
    const std::vector<std::string> commands = {"get", "set", "reset", "describe", "dump", "load"};
    EXPECT_EQ(std::vector<std::string>({"describe"}), TsClosestWords("descirbe", commands, 2, 2));
    EXPECT_EQ(std::vector<std::string>({"reset"}), TsClosestWords("rest", commands, 1, 2));
    EXPECT_EQ(std::vector<std::string>({"load"}), TsClosestWords("laod", commands, 2, 1));
    EXPECT_EQ(std::vector<std::string>({"dump"}), TsClosestWords("DUMP", commands, 2, 2));
    EXPECT_TRUE(TsClosestWords("frobnicate", commands, 2, 3).empty());
}

TEST(ToolValues, JsonStringsRoundTrip) {
    // A text in a code page (0xE9, an overlong form, a lone surrogate) is no
    // UTF-8 and travels as its bytes; UTF-8 text stays a string.
    const struct {
        // The string member says which form is expected: true for a JSON string, false for an
        // array of byte values. Besides the code page byte, the false rows hold a value above
        // U+10FFFF and a sequence cut off after its first byte.
        std::string text;
        bool string;
    } cases[] = {{"", true},
                 {"plain", true},
                 {"quote\" and \\ backslash", true},
                 {"tab\tnew\nline\r", true},
                 {std::string("\x01\x1f", 2), true},
                 {"C:\\Prog\\Bin\\", true},
                 {"C:\\caf\xc3\xa9", true},
                 {"C:\\caf\xe9", false},
                 {"\xc0\xaf", false},
                 {"\xed\xa0\x80", false},
                 {"\xf4\x90\x80\x80", false},
                 {"end\xc3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string line = TsJsonLine(TsJsonText(c.text));
        JsonValue v;
        // The line is read by two parsers: JsonParse shows which form was written, and TsJsonParse
        // with TsJsonTextBytes must give back the exact bytes.
        ASSERT_TRUE(JsonParse(line, &v)) << line;
        ASSERT_EQ(c.string ? JsonValue::TYPE_STRING : JsonValue::TYPE_ARRAY, v.type) << line;
        TsJson back;
        ASSERT_TRUE(TsJsonParse(line, &back));
        std::string bytes;
        ASSERT_TRUE(TsJsonTextBytes(back, &bytes));
        EXPECT_EQ(c.text, bytes);
    }
    // A byte array with a member that is no byte is no text.
    std::string bytes;
    // 256 and -1 lie just outside the byte range at either end; the last case, 12, is neither a
    // string nor an array.
    EXPECT_FALSE(TsJsonTextBytes(TsJson::parse("[65, 256]"), &bytes));
    EXPECT_FALSE(TsJsonTextBytes(TsJson::parse("[65, -1]"), &bytes));
    EXPECT_FALSE(TsJsonTextBytes(TsJson::parse("12"), &bytes));
}
}  // namespace
