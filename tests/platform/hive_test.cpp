// The REGEDIT4 text of the hive, in memory.
#include "hive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

class HiveTest : public SandboxTest {
protected:
    TsHiveKey Parse(const std::string& text, TsHiveParseInfo* info = nullptr) {
        TsHiveKey root;
        TsHiveParse(text, &root, info);
        return root;
    }
    const TsHiveValue* Value(const TsHiveKey& root, const std::string& path, const std::string& name) {
        std::vector<std::string> names;
        if (!TsHiveSplitPath(path, &names)) return nullptr;
        const TsHiveKey* key = TsHiveFind(root, names);
        return key ? key->FindValue(name) : nullptr;
    }
};

TEST_F(HiveTest, SerialisedTextParsesToTheSameText) {
    struct Case {
        const char* label;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"empty", "REGEDIT4\n\n"},
        {"text and number",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar]\n"
         "\"BinDir\"=\"C:\\\\Program Files\\\\Tolvar\\\\\"\n\"Count\"=dword:0000000a\n@=\"default\"\n\n"},
        {"root values", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE]\n\"Top\"=\"1\"\n\n"},
        {"kept types",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"Bin\"=hex:00,ff\n\"Multi\"=hex(7):61,00,00\n"
         "\"None\"=hex(0):\n\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n\n"},
        {"empty keys kept", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\n[HKEY_LOCAL_MACHINE\\A\\B]\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TsHiveParseInfo info;
        TsHiveKey root = Parse(c.text, &info);
        EXPECT_TRUE(info.header);
        EXPECT_EQ(0, info.skippedLines);
        EXPECT_EQ(c.text, TsHiveSerialise(root));
    }
}

TEST_F(HiveTest, EscapesInNamesAndTexts) {
    TsHiveKey root =
        Parse("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"a\\\"b\"=\"back\\\\slash \\\"q\\\" \\n\"\n\"plain\"=\"\"\n");
    const TsHiveValue* v = Value(root, "K", "a\"b");
    ASSERT_NE(nullptr, v);
    // \n is no escape in this format: the backslash stands for itself.
    EXPECT_EQ("back\\slash \"q\" \\n", v->data);
    ASSERT_NE(nullptr, Value(root, "K", "plain"));
    EXPECT_EQ("", Value(root, "K", "plain")->data);

    TsHiveKey again = Parse(TsHiveSerialise(root));
    EXPECT_EQ(root, again);
}

TEST_F(HiveTest, CrLfAndWrappedHexAreRead) {
    TsHiveParseInfo info;
    TsHiveKey root = Parse(
        "\xEF\xBB\xBFREGEDIT4\r\n\r\n; exported by hand\r\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar]\r\n"
        "\"Text\"=\"value\"\r\n\"Long\"=hex(2):41,\\\r\n  42,43,\\\r\n  00\r\n\"N\"=DWORD:FFFFFFFF\r\n",
        &info);
    EXPECT_TRUE(info.header);
    EXPECT_EQ(0, info.skippedLines);
    ASSERT_NE(nullptr, Value(root, "software\\TOLVAR", "text"));
    EXPECT_EQ("value", Value(root, "Software\\Tolvar", "Text")->data);
    const TsHiveValue* wrapped = Value(root, "Software\\Tolvar", "Long");
    ASSERT_NE(nullptr, wrapped);
    EXPECT_EQ(2UL, wrapped->type);
    EXPECT_EQ(std::string("ABC\0", 4), wrapped->data);
    ASSERT_NE(nullptr, Value(root, "Software\\Tolvar", "N"));
    EXPECT_EQ(std::string("\xFF\xFF\xFF\xFF", 4), Value(root, "Software\\Tolvar", "N")->data);
    // Written back with LF only.
    EXPECT_EQ(std::string::npos, TsHiveSerialise(root).find('\r'));
}

TEST_F(HiveTest, MalformedLinesAreSkipped) {
    const std::vector<std::string> bad = {
        "\"Unterminated=\"x\"",
        "\"Name\"=\"unterminated",
        "\"Name\"=\"text\" trailing",
        "\"Name\"",
        "Name=\"bare name\"",
        "\"Name\"=dword:123456789",
        "\"Name\"=dword:xyz",
        "\"Name\"=dword:",
        "\"Name\"=hex:1,2,345",
        "\"Name\"=hex:0g",
        "\"Name\"=hex:01,,02",
        "\"Name\"=hex(zz):01",
        "\"Name\"=hex(1)01",
        "\"Name\"=-",
        "\"Name\"=word:1",
        std::string("\"Name\"=\"a\rb\""),
    };
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        TsHiveParseInfo info;
        TsHiveKey root =
            Parse("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"Before\"=\"1\"\n" + line + "\n\"After\"=\"2\"\n", &info);
        EXPECT_EQ(1, info.skippedLines);
        ASSERT_NE(nullptr, Value(root, "K", "Before"));
        ASSERT_NE(nullptr, Value(root, "K", "After"));
        EXPECT_EQ(nullptr, Value(root, "K", "Name"));
        EXPECT_EQ(2u, TsHiveFind(root, {"K"})->values.size());
        // Not understood, yet written back as it stood, below its key.
        const std::string written = TsHiveSerialise(root);
        EXPECT_NE(std::string::npos,
                  written.find("[HKEY_LOCAL_MACHINE\\K]\n\"Before\"=\"1\"\n\"After\"=\"2\"\n" + line + "\n"))
            << written;
        EXPECT_EQ(root, Parse(written));
    }
}

TEST_F(HiveTest, ValuesBelowAnUnusableKeyLineStayBelowIt) {
    const std::vector<std::string> keyLines = {
        "[HKEY_CURRENT_USER\\Other]",
        "[-HKEY_LOCAL_MACHINE\\K]",
        "[HKEY_LOCAL_MACHINE\\K\\\\Empty]",
        "[HKEY_LOCAL_MACHINE\\K",
        "[HKEY_LOCAL_MACHINEX\\K]",
        "[HKEY_LOCAL_MACHINE\\]",
        "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'n') + "]",
    };
    for (const std::string& keyLine : keyLines) {
        SCOPED_TRACE(keyLine);
        TsHiveParseInfo info;
        TsHiveKey root = Parse("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"Kept\"=\"1\"\n\n" + keyLine +
                                   "\n\"Stray\"=\"2\"\n\n[HKEY_LOCAL_MACHINE\\L]\n\"Next\"=\"3\"\n",
                               &info);
        EXPECT_EQ(2, info.skippedLines);
        EXPECT_NE(nullptr, Value(root, "K", "Kept"));
        EXPECT_EQ(nullptr, Value(root, "K", "Stray"));
        EXPECT_NE(nullptr, Value(root, "L", "Next"));
        EXPECT_EQ(2u, root.subkeys.size());
        // Written back together, so the stray value is still not K's.
        TsHiveParseInfo again;
        const std::string written = TsHiveSerialise(root);
        EXPECT_NE(std::string::npos, written.find(keyLine + "\n\"Stray\"=\"2\"\n")) << written;
        EXPECT_EQ(root, Parse(written, &again));
        EXPECT_EQ(2, again.skippedLines);
    }
}

TEST_F(HiveTest, CommentsLinesBeforeTheFirstKeyAndACutTailAreKept) {
    const std::string text =
        "REGEDIT4\n\"Loose\"=\"before any key\"\n\n[HKEY_LOCAL_MACHINE\\K]\n; a note\n\"Legacy\"=weird:1\n"
        "\"A\"=\"1\"\n\n[HKEY_LOCAL_MACHINE\\K\\Sub]\n\"Blob\"=hex:01,02,\\";
    TsHiveParseInfo info;
    TsHiveKey root = Parse(text, &info);
    EXPECT_EQ(3, info.skippedLines);  // the comment is understood
    EXPECT_EQ(std::vector<std::string>{"\"Loose\"=\"before any key\""}, root.keptLines);
    EXPECT_EQ((std::vector<std::string>{"; a note", "\"Legacy\"=weird:1"}), TsHiveFind(root, {"K"})->keptLines);
    EXPECT_EQ(std::vector<std::string>{"\"Blob\"=hex:01,02,\\"}, TsHiveFind(root, {"K", "Sub"})->keptLines);
    const std::string written = TsHiveSerialise(root);
    EXPECT_EQ(0u, written.find("REGEDIT4\n\"Loose\"=\"before any key\"\n\n[HKEY_LOCAL_MACHINE\\K]\n")) << written;
    TsHiveParseInfo again;
    EXPECT_EQ(root, Parse(written, &again));
    EXPECT_EQ(3, again.skippedLines);
    EXPECT_EQ(written, TsHiveSerialise(Parse(written)));
}

// Lines kept verbatim must read back as the same lines, or every write would
// change them a little more: line ends and wraps are where they could not.
TEST_F(HiveTest, KeptLinesReadBackAsTheyWereKept) {
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> kept;  // below HKEY_LOCAL_MACHINE\K
    };
    const std::string key = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n";
    const std::vector<Case> cases = {
        {"CR before CR LF", key + "Odd\r\r\n\"A\"=\"1\"\r\n", {"Odd"}},
        {"wrap cut by a blank line",
         key + "\"B\"=hex:00,zz\\\n\n[HKEY]\n\"C\"=\"2\"\n",
         {"\"B\"=hex:00,zz\\", "[HKEY]", "\"C\"=\"2\""}},
        {"two backslashes at the end", key + "\"D\"=hex(zz)\\\\   ", {"\"D\"=hex(zz)\\\\   "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TsHiveKey root = Parse(c.text);
        ASSERT_NE(nullptr, TsHiveFind(root, {"K"}));
        EXPECT_EQ(c.kept, TsHiveFind(root, {"K"})->keptLines);
        const std::string written = TsHiveSerialise(root);
        TsHiveKey again = Parse(written);
        EXPECT_EQ(root, again) << written;
        EXPECT_EQ(written, TsHiveSerialise(again));
    }
}

TEST_F(HiveTest, ManyChildrenAreFoundByNameInAnyCase) {
    TsHiveKey root;
    TsHiveKey& map = TsHiveCreate(root, {"Folders", "HOST"}, nullptr);
    for (int i = 0; i < 1000; ++i)
        map.ChildOrCreate("user" + std::to_string(i), nullptr)
            .PutValue(TsHiveTextValue("Path", 1, "/home/user" + std::to_string(i) + "/"));
    ASSERT_EQ(1000u, map.subkeys.size());
    for (int i : {0, 1, 499, 998, 999}) {
        const TsHiveKey* k = TsHiveFind(root, {"folders", "host", "USER" + std::to_string(i)});
        ASSERT_NE(nullptr, k) << i;
        EXPECT_EQ("user" + std::to_string(i), k->name);
    }
    EXPECT_EQ(nullptr, map.FindChild("user1000"));
    bool created = true;
    EXPECT_EQ(&map.subkeys[7], &map.ChildOrCreate("USER7", &created));
    EXPECT_FALSE(created);
    // Removing shifts the others; each is still found where it now is.
    ASSERT_TRUE(map.RemoveChild("user3"));
    EXPECT_EQ(nullptr, map.FindChild("user3"));
    ASSERT_NE(nullptr, map.FindChild("user4"));
    EXPECT_EQ("user4", map.FindChild("user4")->name);
    TsHiveKey& added = map.ChildOrCreate("newcomer", &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(&added, map.FindChild("NEWCOMER"));
    // A copy finds its own children, not the original's.
    TsHiveKey copy = root;
    TsHiveKey* inCopy = TsHiveFind(copy, {"Folders", "HOST", "user500"});
    ASSERT_NE(nullptr, inCopy);
    EXPECT_NE(TsHiveFind(root, {"Folders", "HOST", "user500"}), inCopy);
    EXPECT_EQ(root, Parse(TsHiveSerialise(root)));
}

TEST_F(HiveTest, RepeatedKeysAndValuesMergeKeepingTheFirstSpelling) {
    TsHiveKey root = Parse(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar]\n\"Name\"=\"old\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tolvar]\n\"NAME\"=\"new\"\n\"Other\"=dword:00000001\n");
    ASSERT_EQ(1u, root.subkeys.size());
    EXPECT_EQ("Software", root.subkeys[0].name);
    ASSERT_EQ(1u, root.subkeys[0].subkeys.size());
    const TsHiveKey& key = root.subkeys[0].subkeys[0];
    EXPECT_EQ("Tolvar", key.name);
    ASSERT_EQ(2u, key.values.size());
    EXPECT_EQ("Name", key.values[0].name);
    EXPECT_EQ("new", key.values[0].data);
}

TEST_F(HiveTest, WithoutHeaderTheLinesStillCount) {
    TsHiveParseInfo info;
    TsHiveKey root = Parse("[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"1\"\n", &info);
    EXPECT_FALSE(info.header);
    EXPECT_NE(nullptr, Value(root, "K", "A"));

    TsHiveKey garbage = Parse(std::string("\xFF\xFEW\0i\0n\0", 9), &info);
    EXPECT_FALSE(info.header);
    EXPECT_TRUE(garbage.subkeys.empty());
}

TEST_F(HiveTest, TextWithLineBreaksIsWrittenAsHex) {
    TsHiveKey root;
    TsHiveKey& key = TsHiveCreate(root, {"K"}, nullptr);
    key.PutValue(TsHiveTextValue("Multi", 1, "a\r\nb"));
    key.PutValue(TsHiveTextValue("Expand", 2, "%TEMP%"));
    key.PutValue(TsHiveDwordValue("N", 0x0102ABCDUL));
    const std::string text = TsHiveSerialise(root);
    EXPECT_NE(std::string::npos, text.find("\"Multi\"=hex(1):61,0d,0a,62,00\n"));
    EXPECT_NE(std::string::npos, text.find("\"Expand\"=hex(2):25,54,45,4d,50,25,00\n"));
    EXPECT_NE(std::string::npos, text.find("\"N\"=dword:0102abcd\n"));
    EXPECT_EQ(root, Parse(text));
}

TEST_F(HiveTest, SplitPath) {
    struct Case {
        std::string path;
        bool ok;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"", true, {}},
        {"Software", true, {"Software"}},
        {"Software\\Tolvar\\Folders\\", true, {"Software", "Tolvar", "Folders"}},
        {"DOMAIN\\user name", true, {"DOMAIN", "user name"}},
        {"\\Software", false, {}},
        {"a\\\\b", false, {}},
        {"a\\\\", false, {}},
        {"a\nb", false, {}},
        {std::string(255, 'x'), true, {std::string(255, 'x')}},
        {std::string(256, 'x'), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> names;
        EXPECT_EQ(c.ok, TsHiveSplitPath(c.path, &names));
        EXPECT_EQ(c.names, names);
    }
    std::string deep;
    for (size_t i = 0; i <= kTsHiveMaxDepth; ++i) deep += "k\\";
    std::vector<std::string> names;
    EXPECT_FALSE(TsHiveSplitPath(deep, &names));
}

}  // namespace
