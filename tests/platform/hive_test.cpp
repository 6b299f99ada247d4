// The REGEDIT4 text of the hive, in memory.
#include "hive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ini_engine.h"
#include "support/sandbox.h"

namespace {

// Turns registry text into a TsHiveKey tree and back, in memory, and checks the values, the counts
// of skipped lines and the written bytes. TsHiveParse builds the tree, the tests look into it or
// change it, and then one of two writers runs: TsHiveSerialise writes from the tree alone, while
// TsHiveRewrite also takes the earlier text and keeps the lines that still hold. Describe flattens
// the values of a key into one string, so a single comparison covers their order, types and bytes.
// Pointers that the lookups return lead into the tree, so the tree has to outlive them.
class HiveTest : public SandboxTest {
protected:
    // The tree starts empty on each call and is returned by value, so a test can parse a second
    // text without mixing it with the first. Tests that do not look at the header or the skipped
    // lines leave info null.
    TsHiveKey Parse(const std::string& text, TsHiveParseInfo* info = nullptr) {
        TsHiveKey root;
        TsHiveParse(text, &root, info);
        return root;
    }
    // Null stands for three different misses: a path that cannot be split, a key that is not there
    // and a key without that value.
    const TsHiveValue* Value(const TsHiveKey& root, const std::string& path, const std::string& name) {
        std::vector<std::string> names;
        if (!TsHiveSplitPath(path, &names)) return nullptr;
        const TsHiveKey* key = TsHiveFind(root, names);
        return key ? key->FindValue(name) : nullptr;
    }
};

// The texts are already in the writer's own form: LF line ends, a blank line after each key block,
// eight lower-case digits for a dword. That is why the result can be compared with the input
// itself. In "empty keys kept", A gets no line because it only leads to B, while B and C have
// nothing beneath them and would be lost without lines of their own.
TEST_F(HiveTest, SerialisedTextParsesToTheSameText) {
    struct Case {
        const char* label;
        const char* text;
    };
    // A parent written only for its subkeys gets no key line: the subkey's
    // line makes it, as the registry editor reads it.
    const std::vector<Case> cases = {
        {"empty", "REGEDIT4\n\n"},
        {"text and number",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar]\n"
         "\"BinDir\"=\"C:\\\\Program Files\\\\Tolvar\\\\\"\n\"Count\"=dword:0000000a\n@=\"default\"\n\n"},
        {"root values", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE]\n\"Top\"=\"1\"\n\n"},
        {"kept types",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"Bin\"=hex:00,ff\n\"Multi\"=hex(7):61,00,00\n"
         "\"None\"=hex(0):\n\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n\n"},
        {"empty keys kept", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A\\B]\n\n[HKEY_LOCAL_MACHINE\\C]\n\n"},
        {"escaped line breaks in a name", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"a\\nb\\rc\"=\"1\"\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TsHiveParseInfo info;
        TsHiveKey root = Parse(c.text, &info);
        EXPECT_TRUE(info.header);
        EXPECT_EQ(0, info.skippedLines);
        EXPECT_EQ(c.text, TsHiveSerialise(root));
        // With nothing changed in the tree, the second writer must also come out at the same
        // bytes.
        EXPECT_EQ(c.text, TsHiveRewrite(c.text, root));
    }
}

// The values as the registry hands them out, one "name|type|bytes" each in
// the order the key holds them; texts with their terminator.
std::string Describe(const TsHiveKey* key) {
    // A missing key must not look like a key without values, which gives an empty string.
    if (!key) return "<no key>";
    std::string out;
    for (const TsHiveValue& v : key->values) {
        std::string bytes = v.data;
        // A value in this form holds its text without the terminator, so "x" is stored as 78 and
        // shown as 78,00. Bytes in other forms are shown as stored: hex:01,02 stays 01,02.
        if (v.form == TsHiveValue::FORM_STRING) bytes.push_back('\0');
        out += (out.empty() ? "" : " ") + v.name + "|" + std::to_string(v.type) + "|";
        for (size_t i = 0; i < bytes.size(); ++i) {
            // Where char is signed, a byte such as ff would be negative, and the shift below would
            // index in front of the digit table.
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            out += std::string(i ? "," : "") + "0123456789abcdef"[b >> 4] + "0123456789abcdef"[b & 15];
        }
    }
    return out;
}

// What the registry editor imports from each text (Wine's regedit, run on
// these very lines), so the library reads the same values from a hand-made
// or exported file.
TEST_F(HiveTest, ReadsWhatTheRegistryEditorImports) {
    struct Case {
        const char* label;
        std::string lines;     // below "[HKEY_LOCAL_MACHINE\K]"
        const char* expected;  // the values of K
        int skipped;
    };
    // The skipped count separates a refused line from one that was read but left nothing behind:
    // the deletion of "c", which was never set, counts 0. A refused value counts once even when it
    // is wrapped over two lines, as "d" is in "blanks after a trailing comma". In the case of key
    // lines that cannot be opened, the line without its closing bracket counts 1 and K stays open,
    // so "b" still lands there; the closed line of an unknown root counts 1, closes K, and makes
    // "c" the third.
    const std::vector<Case> cases = {
        {"hex wrapped across a blank line", "\"a\"=hex:01,\\\n\n  02\n\"b\"=\"x\"\n", "a|3|01,02 b|1|78,00", 0},
        {"hex wrapped across a comment", "\"a\"=hex:01,\\\n; c\n  02\n\"b\"=\"x\"\n", "a|3|01,02 b|1|78,00", 0},
        {"trailing comma", "\"a\"=hex:01,02,\n\"b\"=\"x\"\n", "a|3|01,02 b|1|78,00", 0},
        {"comments after values", "\"a\"=\"v\" ; c\n\"b\"=dword:00000001 ;c\n\"c\"=hex:01,02 ; c\n\"d\"=\"w\";c\n",
         "a|1|76,00 b|4|01,00,00,00 c|3|01,02 d|1|77,00", 0},
        {"upper-case types refused", "\"a\"=HEX:01,02\n\"b\"=DWORD:00000001\n\"c\"=Hex(2):41,00\n\"d\"=\"x\"\n",
         "d|1|78,00", 3},
        {"escapes",
         "\"a\"=\"x\\\\ny\"\n\"b\"=\"x\\ny\"\n\"c\"=\"x\\ry\"\n\"d\"=\"x\\0y\"\n\"e\"=\"x\\ty\"\n\"f\"=\"x\\qy\"\n"
         "\"g\"=\"x\\\"\n\"i\"=\"a\\\"b\"\n",
         "a|1|78,5c,6e,79,00 b|1|78,0a,79,00 c|1|78,0d,79,00 e|1|78,74,79,00 f|1|78,71,79,00 i|1|61,22,62,00", 2},
        {"escapes in names and blanks around =",
         "\"a\\nb\"=\"1\"\n\"c\\qd\"=\"2\"\n  \"lead\"=\"3\"\n\"sp\" = \"4\"\n@=\"7\"\n",
         "a\nb|1|31,00 cqd|1|32,00 lead|1|33,00 sp|1|34,00 |1|37,00", 0},
        {"value deletions",
         "\"a\"=\"1\"\n\"b\"=\"2\"\n\"a\"=-\n\"b\"=-\n\"b\"=\"3\"\n\"c\" = -\n\"d\"=\"4\"\n\"d\"=- ; x\n", "b|1|33,00",
         0},
        {"a wrap that meets a key line loses its value and the key line",
         "\"a\"=hex:01,\\\n[HKEY_LOCAL_MACHINE\\K\\Sub]\n\"b\"=\"2\"\n", "b|1|32,00", 1},
        {"a wrap open at the end keeps what it read", "\"z\"=\"0\"\n\"a\"=hex:01,\\", "z|1|30,00 a|3|01", 0},
        {"blanks after a trailing comma",
         "\"a\"=hex:01, \n\"d\"=hex:01,\\\n 02, \n\"e\"=hex:01,\\\n 02,\n\"f\"=hex:01,\\\n 02 \n\"z\"=\"1\"\n",
         "a|3|01 e|3|01,02 f|3|01,02 z|1|31,00", 1},
        {"hex byte lists",
         "\"a\"=hex: 01 , 02\n\"b\"=hex:01,,02\n\"c\"=hex:\n\"d\"=hex:1,2\n\"e\"=hex:001\n"
         "\"f\"=hex:01,02,\\\n 03,\n\"g\"=hex:01,\\ ; c\n 02\n\"h\"=hex:01, \\\n02\n\"i\"=hex:0100\n\"j\"=hex:0x01\n"
         "\"k\"=hex:-1\n\"l\"=hex:,01\n\"m\"=hex:01,02 ,03\n",
         "c|3| d|3|01,02 e|3|01 f|3|01,02,03 g|3|01,02 h|3|01,02 j|3|01", 6},
        {"dword forms",
         "\"a\"=dword:1\n\"b\"=dword: 00000002\n\"c\"=dword:000000003\n\"d\"=dword:0000000g\n"
         "\"e\"=dword:00000004 \n\"f\"=dword:\n\"g\"=dword:-1\n\"h\"=dword:0x5\n\"i\"=dword: ;c\n",
         "a|4|01,00,00,00 b|4|02,00,00,00 e|4|04,00,00,00 i|4|00,00,00,00", 5},
        {"typed hex", "\"c\"=hex(0002):41,00\n\"d\"=hex( 2):41,00\n\"e\"=hex(2) :41\n\"j\"=hex(100):01\n",
         "c|2|41,00 d|2|41,00 j|256|01", 1},
        {"key lines the editor opens",
         "\"a\"=\"1\"\n  [HKEY_LOCAL_MACHINE\\K] ; c\n\"b\"=\"2\"\n[HKEY_LOCAL_MACHINE\\K]x\n\"c\"=\"3\"\n"
         "[HKEY_LOCAL_MACHINE\\K\\]\n\"d\"=\"4\"\n[hkey_local_machine\\k]\n\"e\"=\"5\"\n[HKLM\\K]\n\"f\"=\"6\"\n",
         "a|1|31,00 b|1|32,00 c|1|33,00 d|1|34,00 e|1|35,00", 2},
        {"lines passed over",
         "\"Unterminated=\"x\"\n\"n\"=\"unterminated\n\"n\"=\"text\" trailing\n\"n\"\nName=\"bare\"\n"
         "\"n\"=word:1\n\"n\"=hex(zz):01\n\"n\"=hex(1)01\n\"n\"=hex:0g\n\"ok\"=\"1\"\n",
         "ok|1|31,00", 9},
        {"key lines the editor cannot open",
         "\"a\"=\"1\"\n[HKEY_LOCAL_MACHINE\\K\n\"b\"=\"2\"\n[HKEY_LOCAL_MACHINEX\\K]\n\"c\"=\"3\"\n",
         "a|1|31,00 b|1|32,00", 3},
        {"lone CR line ends", "\"a\"=\"1\"\r\"b\"=hex:01,\\\r 02\r", "a|1|31,00 b|3|01,02", 0},
        {"CR before CR LF", "\"a\"=\"1\"\r\r\n\"b\"=hex:01,\\\r\r\n 02\r\n", "a|1|31,00 b|3|01,02", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TsHiveParseInfo info;
        TsHiveKey root = Parse("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n" + c.lines, &info);
        // The root of the tree stands for HKEY_LOCAL_MACHINE itself, so names given to TsHiveFind
        // start below it.
        EXPECT_EQ(c.expected, Describe(TsHiveFind(root, {"K"})));
        EXPECT_EQ(c.skipped, info.skippedLines);
    }
}

// A deletion line leaves no key open, so "after" has nowhere to go and is dropped. The blank in
// front of the minus makes the later line neither a deletion nor a key: Sub2 survives with "t",
// but it is closed as well, so "u" must not end up in it.
TEST_F(HiveTest, KeyDeletionsAndKeyLinesOfOtherRoots) {
    TsHiveParseInfo info;
    TsHiveKey root = Parse(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"1\"\n[HKEY_LOCAL_MACHINE\\K\\Sub]\n\"s\"=\"1\"\n"
        "[-HKEY_LOCAL_MACHINE\\K\\Sub]\n\"after\"=\"lost\"\n[HKEY_LOCAL_MACHINE\\K]\n\"z\"=\"2\"\n"
        "[HKEY_LOCAL_MACHINE\\K\\Sub2]\n\"t\"=\"1\"\n[ -HKEY_LOCAL_MACHINE\\K\\Sub2]\n\"u\"=\"x\"\n"
        "[HKEY_CURRENT_USER\\Other]\n\"o\"=\"1\"\n[HKEY_LOCAL_MACHINE\\K\\\\Double]\n\"w\"=\"1\"\n",
        &info);
    EXPECT_EQ("a|1|31,00 z|1|32,00", Describe(TsHiveFind(root, {"K"})));
    EXPECT_EQ(nullptr, TsHiveFind(root, {"K", "Sub"}));
    EXPECT_EQ("t|1|31,00", Describe(TsHiveFind(root, {"K", "Sub2"})));
    // A doubled backslash in a key line is read as a single separator, although TsHiveSplitPath
    // refuses the same doubling in a path given by a caller.
    EXPECT_EQ("w|1|31,00", Describe(TsHiveFind(root, {"K", "Double"})));
    // The value after a deletion, the unreadable key line with its value and
    // the other root's key line with its value.
    EXPECT_EQ(5, info.skippedLines);
}

TEST_F(HiveTest, RegistryEditorVersion5FilesAreRead) {
    const std::string lines =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvar\\Wireless]\r\n"
        "\"BinDir\"=\"C:\\\\Program Files\\\\Tolvar\\\\Bin\"\r\n\"Mode\"=dword:00000003\r\n"
        "\"Path\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n"
        "\"Multi\"=hex(7):61,00,00,00,e9,00,00,00,00,00\r\n\"Blob\"=hex:00,ff\r\n\r\n";
    // As the registry editor saves it: UTF-16LE with its mark.
    std::string utf16;
    // The conversion puts the byte-order mark in front by itself. It has to succeed before the
    // table is built, since the first case is made from its result.
    ASSERT_TRUE(TsIniToUtf16(lines, &utf16));
    // The text types are the library's 8-bit text; the 8-bit file's hex bytes
    // are taken as they stand, as the editor takes them.
    struct Case {
        const char* label;
        std::string text;
        // The value expected in info.utf16. It also tells which of the two readings of the text
        // types applies below.
        bool utf16;
        const char* expected;
    };
    // The same hex digits mean different things in the two files. In the UTF-16 file, Path's
    // 25,00,54,00 is two characters and becomes 25,54, and the e9,00 in Multi becomes the two
    // UTF-8 bytes c3,a9. In the 8-bit file both stay byte for byte. Blob is of type 3, not text,
    // so it is 00,ff either way.
    const std::vector<Case> cases = {
        {"UTF-16LE with mark", utf16, true,
         "BinDir|1|43,3a,5c,50,72,6f,67,72,61,6d,20,46,69,6c,65,73,5c,54,6f,6c,76,61,72,5c,42,69,6e,00 "
         "Mode|4|03,00,00,00 Path|2|25,54,45,4d,50,25,00 Multi|7|61,00,c3,a9,00,00 Blob|3|00,ff"},
        {"8-bit", lines, false,
         "BinDir|1|43,3a,5c,50,72,6f,67,72,61,6d,20,46,69,6c,65,73,5c,54,6f,6c,76,61,72,5c,42,69,6e,00 "
         "Mode|4|03,00,00,00 Path|2|25,00,54,00,45,00,4d,00,50,00,25,00,00,00 Multi|7|61,00,00,00,e9,00,00,00,00,00 "
         "Blob|3|00,ff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TsHiveParseInfo info;
        TsHiveKey root = Parse(c.text, &info);
        EXPECT_TRUE(info.header);
        EXPECT_EQ(5, info.version);
        EXPECT_EQ(c.utf16, info.utf16);
        EXPECT_EQ(0, info.skippedLines);
        EXPECT_EQ(c.expected, Describe(TsHiveFind(root, {"Software", "Tolvar", "Wireless"})));
    }
}

// One value written into each file: only that value's lines change, every
// other line keeps its bytes, its line end and its place, and the value goes
// where the registry editor reads it last.
TEST_F(HiveTest, AWriteChangesOnlyTheLinesOfItsValue) {
    struct Case {
        const char* label;
        std::string before;
        std::vector<std::string> key;
        TsHiveValue value;
        std::string after;
    };
    const std::string head = "REGEDIT4\r\n\r\n; by hand\r\n[HKEY_LOCAL_MACHINE\\K]\r\n";
    // Several cases depend on how the reader would take the result. A new key appended behind an
    // open wrap would be swallowed by it, so the backslash in "hex:01,02,\" becomes a semicolon:
    // the line keeps its length, the wrap is closed, and the trailing comma is harmless. A new
    // value goes below the last value of its block and above the comment that follows, and it
    // takes the line end used around it. When a key has several blocks, the last one gets the
    // value.
    const std::vector<Case> cases = {
        {"replace among CR LF lines",
         head + "\"a\"=\"1\"\r\n\"b\"=\"2\"\r\n\r\n",
         {"K"},
         TsHiveTextValue("B", 1, "3"),
         head + "\"a\"=\"1\"\r\n\"b\"=\"3\"\r\n\r\n"},
        {"new value after the last value, before a comment about the next key",
         head + "\"a\"=\"1\"\r\n; next: L\r\n\r\n[HKEY_LOCAL_MACHINE\\L]\r\n",
         {"K"},
         TsHiveTextValue("n", 1, "x"),
         head + "\"a\"=\"1\"\r\n\"n\"=\"x\"\r\n; next: L\r\n\r\n[HKEY_LOCAL_MACHINE\\L]\r\n"},
        {"wrapped hex and lines not understood keep their place",
         head + "\"w\"=hex:01,\\\r\n  02\r\n\"odd\"=weird:1\r\n\"a\"=\"1\"\r\n",
         {"K"},
         TsHiveTextValue("a", 1, "2"),
         head + "\"w\"=hex:01,\\\r\n  02\r\n\"odd\"=weird:1\r\n\"a\"=\"2\"\r\n"},
        {"a wrapped value replaced by one line",
         head + "\"w\"=hex:01,\\\r\n; c\r\n  02\r\n\"a\"=\"1\"\r\n",
         {"K"},
         TsHiveDwordValue("w", 5),
         head + "\"w\"=dword:00000005\r\n\"a\"=\"1\"\r\n"},
        {"new value after a deletion line of its name",
         head + "\"v\"=\"1\"\r\n\"v\"=-\r\n",
         {"K"},
         TsHiveTextValue("v", 1, "2"),
         head + "\"v\"=\"1\"\r\n\"v\"=-\r\n\"v\"=\"2\"\r\n"},
        {"replaced where it was set last",
         head + "\"v\"=\"1\"\r\n\"v\"=\"2\"\r\n\"z\"=\"3\"\r\n",
         {"K"},
         TsHiveTextValue("v", 1, "4"),
         head + "\"v\"=\"1\"\r\n\"v\"=\"4\"\r\n\"z\"=\"3\"\r\n"},
        {"new value in the key's last block",
         head + "\"a\"=\"1\"\r\n\r\n[HKEY_LOCAL_MACHINE\\L]\r\n\r\n[HKEY_LOCAL_MACHINE\\k]\r\n\"b\"=\"2\"\r\n",
         {"K"},
         TsHiveTextValue("c", 1, "3"),
         head + "\"a\"=\"1\"\r\n\r\n[HKEY_LOCAL_MACHINE\\L]\r\n\r\n[HKEY_LOCAL_MACHINE\\k]\r\n\"b\"=\"2\"\r\n\"c\"="
                "\"3\"\r\n"},
        {"a key deleted and made again by a subkey gets a block at the end",
         head + "\"a\"=\"1\"\r\n[-HKEY_LOCAL_MACHINE\\K]\r\n[HKEY_LOCAL_MACHINE\\K\\S]\r\n",
         {"K"},
         TsHiveTextValue("b", 1, "2"),
         head + "\"a\"=\"1\"\r\n[-HKEY_LOCAL_MACHINE\\K]\r\n[HKEY_LOCAL_MACHINE\\K\\S]\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\K]\r\n\"b\"=\"2\"\r\n\r\n"},
        {"LF lines and a last line without its end",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"1\"",
         {"K"},
         TsHiveTextValue("b", 1, "2"),
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"1\"\n\"b\"=\"2\"\n"},
        {"lone CR lines",
         "REGEDIT4\r[HKEY_LOCAL_MACHINE\\K]\r\"a\"=\"1\"\r",
         {"K"},
         TsHiveTextValue("a", 1, "x"),
         "REGEDIT4\r[HKEY_LOCAL_MACHINE\\K]\r\"a\"=\"x\"\r"},
        {"a new key at the end closes a wrap left open there",
         head + "\"w\"=hex:01,02,\\  ; more\r\n\r\n",
         {"K", "New"},
         TsHiveTextValue("n", 1, "1"),
         head + "\"w\"=hex:01,02,;  ; more\r\n\r\n[HKEY_LOCAL_MACHINE\\K\\New]\r\n\"n\"=\"1\"\r\n\r\n"},
        {"a value before any key and an unreadable key line stay",
         "REGEDIT4\n\"loose\"=\"1\"\n[HKEY_BOGUS\\X]\n\"stray\"=\"2\"\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"1\"\n",
         {"K"},
         TsHiveTextValue("a", 1, "2"),
         "REGEDIT4\n\"loose\"=\"1\"\n[HKEY_BOGUS\\X]\n\"stray\"=\"2\"\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"2\"\n"},
        {"escaped text is rewritten only when it is the value written",
         head + "\"e\"=\"x\\qy\\ny\"\r\n\"a\"=\"1\"\r\n",
         {"K"},
         TsHiveTextValue("a", 1, "C:\\Bin"),
         head + "\"e\"=\"x\\qy\\ny\"\r\n\"a\"=\"C:\\\\Bin\"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TsHiveKey root = Parse(c.before);
        // Keys missing on the way are made here, as K\New is. PutValue matches names in any case
        // and keeps the stored spelling, which is why writing "B" changes the line of "b" and
        // leaves its name alone.
        TsHiveCreate(root, c.key, nullptr).PutValue(c.value);
        const std::string written = TsHiveRewrite(c.before, root);
        EXPECT_EQ(c.after, written);
        // Read back, it is the tree that was written.
        EXPECT_EQ(root, Parse(written));
    }
}

TEST_F(HiveTest, ARemovedKeyTakesItsBlocksAndNothingElse) {
    const std::string text =
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"a\"=\"1\"\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"k\"=\"1\"\r\n"
        "; about "
        "K\r\n\r\n[HKEY_LOCAL_MACHINE\\K\\Sub]\r\n\"s\"=\"1\"\r\n\r\n[HKEY_LOCAL_MACHINE\\B]\r\n\"b\"=\"1\"\r\n";
    TsHiveKey root = Parse(text);
    // The name matches in any case, and the subkeys go with the key. The rewrite therefore has to
    // drop two blocks, K's and K\Sub's, including the comment that stands inside K's block.
    ASSERT_TRUE(root.RemoveChild("k"));
    EXPECT_EQ(
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"a\"=\"1\"\r\n\r\n[HKEY_LOCAL_MACHINE\\B]\r\n\"b\"=\"1\"\r\n",
        TsHiveRewrite(text, root));
}

TEST_F(HiveTest, AnUnchangedTreeWritesTheTextAsItWas) {
    // Much of this text never reaches the tree: the upper-case DWORD and the weird type are
    // refused, and the lines after the key deletion belong to no open key. The UTF-8 mark at the
    // start must not hide the header.
    const std::string text =
        "\xEF\xBB\xBFREGEDIT4\r\n\r\n; exported by hand\r\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar]\r\n"
        "\"Text\"=\"value\"\r\n\"Long\"=hex(2):41,\\\r\n  42,43,\\\r\n  00\r\n\"N\"=DWORD:FFFFFFFF\r\n"
        "\"Legacy\"=weird:1\r\n[-HKEY_LOCAL_MACHINE\\Gone]\r\n\"v\"=-\r\n\"Blob\"=hex:01,02,\\";
    TsHiveParseInfo info;
    TsHiveKey root = Parse(text, &info);
    EXPECT_TRUE(info.header);
    EXPECT_EQ("Text|1|76,61,6c,75,65,00 Long|2|41,42,43,00", Describe(TsHiveFind(root, {"software", "TOLVAR"})));
    // The lines that the tree knows nothing about have to survive as well. The wrap left open at
    // the very end stays open here, because nothing is written behind it.
    EXPECT_EQ(text, TsHiveRewrite(text, root));
}

TEST_F(HiveTest, ManyChildrenAreFoundByNameInAnyCase) {
    TsHiveKey root;
    // This reference is used to the end of the test. That works because keys are added and removed
    // only below it, never beside it or above it.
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
    // It starts as true so that the false expected below must have been stored by the call.
    bool created = true;
    // Children keep the order in which they were made, so user7 sits at index 7; sorted by text,
    // user10 would come before it. Comparing addresses shows that the existing key came back and
    // not a second one of the same name.
    EXPECT_EQ(&map.subkeys[7], &map.ChildOrCreate("USER7", &created));
    EXPECT_FALSE(created);
    // Removing shifts the others; each is still found where it now is.
    ASSERT_TRUE(map.RemoveChild("user3"));
    EXPECT_EQ(nullptr, map.FindChild("user3"));
    // user4 has moved from index 4 to index 3. A lookup that still used the old position would
    // return user5, so the name is checked too and not just that something was found.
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
    // The key "newcomer" has neither values nor subkeys, so this also needs the writer to give an
    // empty key its own line among the others.
    EXPECT_EQ(root, Parse(TsHiveSerialise(root)));
}

TEST_F(HiveTest, RepeatedKeysAndValuesMergeKeepingTheFirstSpelling) {
    TsHiveKey root = Parse(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar]\n\"Name\"=\"old\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tolvar]\n\"NAME\"=\"new\"\n\"Other\"=dword:00000001\n");
    // The sizes are asserted before anything is indexed, since reading element 0 of an empty list
    // would be undefined.
    ASSERT_EQ(1u, root.subkeys.size());
    EXPECT_EQ("Software", root.subkeys[0].name);
    ASSERT_EQ(1u, root.subkeys[0].subkeys.size());
    const TsHiveKey& key = root.subkeys[0].subkeys[0];
    EXPECT_EQ("Tolvar", key.name);
    ASSERT_EQ(2u, key.values.size());
    // The second setting replaces the data in place: the name and position come from the first
    // line, the data from the last. A reader that compared names exactly would hold three values
    // here.
    EXPECT_EQ("Name", key.values[0].name);
    EXPECT_EQ("new", key.values[0].data);
}

TEST_F(HiveTest, WithoutHeaderTheLinesStillCount) {
    TsHiveParseInfo info;
    TsHiveKey root = Parse("[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"1\"\n", &info);
    EXPECT_FALSE(info.header);
    EXPECT_NE(nullptr, Value(root, "K", "A"));

    // The length is given because the text contains NUL bytes. The 9 bytes are the mark, three
    // UTF-16 characters and the literal's own terminator, so the text also ends in half a
    // character.
    TsHiveKey garbage = Parse(std::string("\xFF\xFEW\0i\0n\0", 9), &info);
    EXPECT_FALSE(info.header);
    EXPECT_TRUE(garbage.subkeys.empty());
}

TEST_F(HiveTest, TextWithLineBreaksIsWrittenAsHex) {
    TsHiveKey root;
    TsHiveKey& key = TsHiveCreate(root, {"K"}, nullptr);
    // A raw line break between quotes would end the line in the file, so this text is written as
    // hex under its own type, 1, with the terminator spelled out. Line breaks in a name are
    // escaped instead.
    key.PutValue(TsHiveTextValue("Multi", 1, "a\r\nb"));
    key.PutValue(TsHiveTextValue("Expand", 2, "%TEMP%"));
    // The digits are written with the highest first, 0102abcd, while the bytes of such a value are
    // held with the lowest first, as Describe shows them.
    key.PutValue(TsHiveDwordValue("N", 0x0102ABCDUL));
    const std::string text = TsHiveSerialise(root);
    EXPECT_NE(std::string::npos, text.find("\"Multi\"=hex(1):61,0d,0a,62,00\n"));
    EXPECT_NE(std::string::npos, text.find("\"Expand\"=hex(2):25,54,45,4d,50,25,00\n"));
    EXPECT_NE(std::string::npos, text.find("\"N\"=dword:0102abcd\n"));
    // A value made from text must equal the same value read back from hex.
    EXPECT_EQ(root, Parse(text));
}

TEST_F(HiveTest, SplitPath) {
    struct Case {
        std::string path;
        bool ok;
        std::vector<std::string> names;
    };
    // An empty path is valid and means the root. One backslash at the end is dropped, but two
    // would leave an empty name between them and are refused, like one at the start. A name may
    // have 255 characters, not 256.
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
        // A refused path must not leave the names read before the fault: for "a\\b" the list has
        // to be empty and not hold "a".
        EXPECT_EQ(c.names, names);
    }
    std::string deep;
    // The loop runs once more than the limit, giving kTsHiveMaxDepth + 1 names. Each name is short
    // and the backslash at the end is allowed, so depth is the only ground for refusal.
    for (size_t i = 0; i <= kTsHiveMaxDepth; ++i) deep += "k\\";
    std::vector<std::string> names;
    EXPECT_FALSE(TsHiveSplitPath(deep, &names));
}

}  // namespace
