// The profile contract, run against whichever backend is built: natively the
// project's INI engine, under Wine the real Windows functions. Rows where Wine
// is known to differ from the intended behaviour carry a note; under Wine
// only that row's exact assertion is skipped (see docs/profile.md).
#include "profile.h"

#include <string.h>

#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

// True when the exact assertion of a row must be skipped here.
bool SkipForWine(const char* wineNote) { return wineNote != nullptr && TsTestRunningUnderWine(); }

// Fixture shared by the tests below. It holds one store path in the sandbox. Table-driven tests
// put a fresh file there for each row, make the call, and compare the result or the raw bytes left
// on disk.
class ProfileTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // Only the path is chosen here and no file is made. The missing-store integer test relies
        // on that, since it reads without calling Prepare first.
        m_strFile = Path("store.ini");
    }

    // Puts the fixture in place; null means: no file at all.
    void Prepare(const char* content) {
        // The old store goes first, so a row with null content really runs without a file and does
        // not see what the previous row left.
        TsTestRemoveTree(m_strFile);
        if (content) {
            // The content travels as a C string and ends at its first NUL. Fixtures in UTF-16LE or
            // with NULs inside must be written with TsTestWriteFile and a std::string instead. A
            // failed ASSERT here leaves only Prepare; the calling test goes on.
            ASSERT_TRUE(TsTestWriteFile(m_strFile, content));
        }
    }

    // Reads one string and also checks the returned count, so tests using this helper test the
    // count without saying so. The default size of 260 is ample for the values stored here;
    // cutting is tested separately in BufferSizes.
    std::string ReadString(const char* section, const char* key, const char* def, DWORD size = 260) {
        // The filler is '#' and not zero, so the terminator that strlen finds within the given
        // size has to come from the call itself.
        std::vector<char> buffer(size + 1, '#');
        DWORD n = TsGetPrivateProfileString(section, key, def, buffer.data(), size, m_strFile.c_str());
        // The count leaves out the terminator: reading "v" returns 1, and an empty value returns
        // 0.
        EXPECT_EQ(n, strlen(buffer.data())) << "result is not the count copied";
        return std::string(buffer.data());
    }

    std::string m_strFile;
};

// One read: the file's bytes, the names asked for, and the text expected back. Most rows use the
// default "d", which no fixture stores as a value, so falling back to the default cannot be
// mistaken for a hit.
struct StringReadCase {
    const char* name;
    const char* content;  // null: the file is missing
    const char* section;
    const char* key;
    // May be null, which must read as an empty string and not fail.
    const char* def;
    const char* expected;
    const char* wineNote;  // what Wine does instead, when it differs
};

// A present but empty value returns "" and not the default; only a key that is not found falls
// back. Blanks are trimmed first and then one matching pair of quotes is taken off, so k=  "q v"
// gives q v, while ""x"" keeps its inner pair and gives "x".
TEST_F(ProfileTest, StringReads) {
    const std::vector<StringReadCase> cases = {
        {"present", "[S]\r\nk=v\r\n", "S", "k", "d", "v", nullptr},
        {"missing key", "[S]\r\nk=v\r\n", "S", "x", "d", "d", nullptr},
        {"missing section", "[S]\r\nk=v\r\n", "T", "k", "d", "d", nullptr},
        {"missing file", nullptr, "S", "k", "d", "d", nullptr},
        {"empty value is present", "[S]\r\nk=\r\n", "S", "k", "d", "", nullptr},
        {"double quotes", "[S]\r\nk=\"q v\"\r\n", "S", "k", "d", "q v", nullptr},
        {"single quotes", "[S]\r\nk='q v'\r\n", "S", "k", "d", "q v", nullptr},
        {"mismatched quotes", "[S]\r\nk=\"q v'\r\n", "S", "k", "d", "\"q v'", nullptr},
        {"lone quote", "[S]\r\nk=\"\r\n", "S", "k", "d", "\"", nullptr},
        {"only one pair removed", "[S]\r\nk=\"\"x\"\"\r\n", "S", "k", "d", "\"x\"", nullptr},
        {"blanks outside quotes", "[S]\r\nk=  \"q v\"  \r\n", "S", "k", "d", "q v", nullptr},
        {"blanks inside quotes kept", "[S]\r\nk=\"  x  \"\r\n", "S", "k", "d", "  x  ", nullptr},
        {"blank padded", "[S]\r\nk=  v w  \r\n", "S", "k", "d", "v w", nullptr},
        {"tab padded", "[S]\r\nk=\tv\t\r\n", "S", "k", "d", "v", nullptr},
        {"blanks around names", "  [ S ]  \r\n  k  =  v  \r\n", "S", "k", "d", "v", nullptr},
        {"requested names padded", "[S]\r\nk=v\r\n", " S ", " k ", "d", "v", nullptr},
        {"LF-only lines", "[S]\nk=v\n", "S", "k", "d", "v", nullptr},
        {"no line end at the end", "[S]\r\nk=v", "S", "k", "d", "v", nullptr},
        {"value holding '='", "[S]\r\nk=a=b\r\n", "S", "k", "d", "a=b", nullptr},
        {"first key wins", "[S]\r\nk=1\r\nk=2\r\n", "S", "k", "d", "1", nullptr},
        {"first section wins", "[S]\r\na=1\r\n[S]\r\nk=2\r\n", "S", "k", "d", "d", nullptr},
        {"section case", "[settings]\r\nk=v\r\n", "SETTINGS", "k", "d", "v", nullptr},
        {"key case", "[S]\r\nKeyName=v\r\n", "S", "keyname", "d", "v", nullptr},
        {"same key in another section", "[A]\r\nk=a\r\n[B]\r\nk=b\r\n", "B", "k", "d", "b", nullptr},
        {"comment line is no key", "[S]\r\n;k=v\r\n", "S", "k", "d", "d", nullptr},
        {"line without '=' is no key", "[S]\r\nk\r\n", "S", "k", "d", "d", nullptr},
        {"unclosed section line", "[S\r\nk=v\r\n", "S", "k", "d", "d", nullptr},
        // Wine files lines before the first section under the section "";
        // the stores never use that, and a key outside every section is
        // better not found than guessed.
        {"key before any section", "k=top\r\n[S]\r\n", "", "k", "d", "d", "Wine reads \"top\""},
        {"default trailing spaces dropped", "[S]\r\n", "S", "k", "  dflt  ", "  dflt", nullptr},
        // The documented rule only drops trailing blanks of the default; Wine
        // also takes quotes off it. Callers' defaults hold no quotes.
        {"default quotes kept", "[S]\r\n", "S", "k", "\"dflt\"", "\"dflt\"", "Wine reads dflt"},
        // Wine keeps a default made of one space; the documented rule drops it.
        {"default of one space", "[S]\r\n", "S", "k", " ", "", "Wine reads \" \""},
        {"null default", "[S]\r\n", "S", "k", nullptr, "", nullptr},
        {"sentinel default", nullptr, "S", "k", "<xdefaultx>", "<xdefaultx>", nullptr},
    };
    for (const StringReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.content);
        // The read comes before the Wine skip, so rows with a note still run there and still have
        // their count checked.
        std::string got = ReadString(c.section, c.key, c.def);
        if (SkipForWine(c.wineNote)) continue;
        EXPECT_EQ(got, c.expected);
    }
}

// One integer read. The stored text is placed after "k=" in section S, and the result is compared
// as an unsigned 32-bit number.
struct IntReadCase {
    const char* value;  // stored after "k=", null: no such key
    DWORD expected;
    const char* wineNote;
};

// Digits are read after leading blanks and a sign, up to the first character that is no digit, and
// the result wraps at 2^32. So 4294967297 gives 1, and 99999999999 less 23 times 4294967296 gives
// 1215752191. Text without a leading number, such as "B42" or "-", gives 0; an empty or blank
// value gives the default.
TEST_F(ProfileTest, IntegerReads) {
    // As a DWORD this is 4294967289, a result no other row expects, so a default is told apart
    // from a parsed 0. It must stay equal to the -7 passed to the read below.
    const DWORD kDefault = static_cast<DWORD>(-7);
    const std::vector<IntReadCase> cases = {
        {"0", 0, nullptr},
        {"42", 42, nullptr},
        {"-1", 4294967295u, nullptr},
        {"-2", 4294967294u, nullptr},
        {"4294967297", 1, nullptr},
        {"99999999999", 1215752191u, nullptr},
        {"-2147483648", 2147483648u, nullptr},
        {"42A9", 42, nullptr},
        {"B42", 0, nullptr},
        {"  +7", 7, nullptr},
        {"010", 10, nullptr},
        {"1 2", 1, nullptr},
        {"\"12\"", 12, nullptr},
        {"-", 0, nullptr},
        {" - 5", 0, nullptr},
        {"", kDefault, nullptr},
        {"   ", kDefault, nullptr},
        {nullptr, kDefault, nullptr},
        // Wine's integer read accepts C prefixes for other bases; stored
        // numbers are written in decimal, so those prefixes never occur.
        {"0x10", 0, "Wine reads 16"},
        {"0b11", 0, "Wine reads 3"},
    };
    for (const IntReadCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(no key)");
        // The temporary string lives until the end of this full expression, so its c_str() is
        // still valid inside Prepare. The null row stores another key, so the section exists and
        // only the key is missing.
        Prepare(c.value ? (std::string("[S]\r\nk=") + c.value + "\r\n").c_str() : "[S]\r\nother=1\r\n");
        DWORD got = TsGetPrivateProfileInt("S", "k", -7, m_strFile.c_str());
        if (SkipForWine(c.wineNote)) continue;
        EXPECT_EQ(got, c.expected);
    }
}

// When nothing can be read, the default comes back converted to unsigned: -1 returns 4294967295. A
// null section, key or path is answered the same way.
TEST_F(ProfileTest, IntegerReadOfMissingOrUnreadableStoreGivesDefault) {
    EXPECT_EQ(TsGetPrivateProfileInt("S", "k", -1, m_strFile.c_str()), 4294967295u);
    EXPECT_EQ(TsGetPrivateProfileInt("S", "k", 0, m_strFile.c_str()), 0u);
    // A folder at the store's path makes a name that exists but cannot be read as a file.
    ASSERT_TRUE(TsTestMakeDirs(m_strFile));
    EXPECT_EQ(TsGetPrivateProfileInt("S", "k", 5, m_strFile.c_str()), 5u);
    EXPECT_EQ(TsGetPrivateProfileInt(nullptr, "k", 5, m_strFile.c_str()), 5u);
    EXPECT_EQ(TsGetPrivateProfileInt("S", nullptr, 5, m_strFile.c_str()), 5u);
    EXPECT_EQ(TsGetPrivateProfileInt("S", "k", 5, nullptr), 5u);
}

// One read into a buffer of a given size, either of the stored "abcd" or, through an unknown key,
// of the default.
struct BufferCase {
    const char* name;
    const char* key;  // "k" holds "abcd"; any other key reads the default "defgh"
    // Counts the terminator too: size 4 leaves room for "abc" and its NUL, and size 5 is the first
    // that holds "abcd" whole.
    DWORD size;
    const char* expected;
};

// Stored values and defaults are cut by the same rule: at most size - 1 characters are copied and
// the result is still terminated.
TEST_F(ProfileTest, BufferSizes) {
    const std::vector<BufferCase> cases = {
        {"size 1", "k", 1, ""},
        {"short", "k", 3, "ab"},
        {"one short", "k", 4, "abc"},
        {"exact", "k", 5, "abcd"},
        {"roomy", "k", 6, "abcd"},
        {"default cut", "x", 3, "de"},
        {"default exact", "x", 6, "defgh"},
    };
    Prepare("[S]\r\nk=abcd\r\n");
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than the biggest size in the table, so the byte just past the stated size can be
        // inspected. A new row needs a size below 16.
        char buffer[16];
        memset(buffer, '#', sizeof buffer);
        DWORD n = TsGetPrivateProfileString("S", c.key, "defgh", buffer, c.size, m_strFile.c_str());
        // A cut read returns the characters copied, not the length it would have needed: "abcd"
        // into size 3 returns 2.
        EXPECT_EQ(n, strlen(c.expected));
        EXPECT_STREQ(buffer, c.expected);
        // For size 5 the text fills bytes 0 to 3 and the NUL byte 4, so byte 5 must still hold the
        // filler.
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    }
}

// With size 0 there is no room even for a terminator, so the call must return 0 and write nothing
// at all.
TEST_F(ProfileTest, BufferOfSizeZeroOrNullIsLeftAlone) {
    Prepare("[S]\r\nk=abcd\r\n");
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(TsGetPrivateProfileString("S", "k", "d", buffer, 0, m_strFile.c_str()), 0u);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(TsGetPrivateProfileString("S", "k", "d", nullptr, 10, m_strFile.c_str()), 0u);
}

// An unreadable store and a null section, key or path all yield the default, with its length as
// the count: 2 for "dd".
TEST_F(ProfileTest, StringReadOfUnreadableStoreOrNullNamesGivesDefault) {
    ASSERT_TRUE(TsTestMakeDirs(m_strFile));
    EXPECT_EQ(ReadString("S", "k", "d"), "d");
    char buffer[8];
    // The system's own function lists section or key names when given a null name. The contract
    // here has no such listing and returns the default.
    EXPECT_EQ(TsGetPrivateProfileString(nullptr, "k", "dd", buffer, sizeof buffer, m_strFile.c_str()), 2u);
    EXPECT_STREQ(buffer, "dd");
    EXPECT_EQ(TsGetPrivateProfileString("S", nullptr, "dd", buffer, sizeof buffer, m_strFile.c_str()), 2u);
    EXPECT_STREQ(buffer, "dd");
    EXPECT_EQ(TsGetPrivateProfileString("S", "k", "dd", buffer, sizeof buffer, nullptr), 2u);
    EXPECT_STREQ(buffer, "dd");
}

// One write into a known file, with the exact bytes expected on disk and the text a later read
// must return.
struct WriteCase {
    const char* name;
    const char* before;  // null: the file is missing
    const char* section;
    const char* key;
    const char* value;
    const char* after;
    // Kept apart from value because reading trims blanks and takes quotes off: "  v  " is stored
    // as given but reads back as "v".
    const char* readBack;  // what a string read of the key gives afterwards
    const char* wineNote;  // Wine rewrites the whole file in its own layout
};

// Replacing a value swaps everything from behind the '=' to the line end and leaves the rest
// alone: "other = 1" becomes "other =2", keeping the blank before the '='. A new key goes behind
// the last key of the first matching section, ahead of trailing blank lines and comments. A last
// line without a line end gets one before anything is added.
TEST_F(ProfileTest, Writes) {
    // Any non-null note makes SkipForWine skip the row's last assertion; the wording is for the
    // reader only.
    const char* kWineLayout = "Wine rewrites every line as key=value CR LF and drops blank lines";
    const std::vector<WriteCase> cases = {
        {"creates the file", nullptr, "S", "k", "v", "[S]\r\nk=v\r\n", "v", nullptr},
        {"empty value into a new file", nullptr, "ChkSum", "Chksum", "", "[ChkSum]\r\nChksum=\r\n", "", nullptr},
        {"replaces", "[S]\r\nk=old\r\n", "S", "k", "new", "[S]\r\nk=new\r\n", "new", nullptr},
        {"empties", "[S]\r\nk=old\r\n", "S", "k", "", "[S]\r\nk=\r\n", "", nullptr},
        {"replaces case-insensitively", "[s]\r\nK=old\r\n", "S", "k", "x", "[s]\r\nK=x\r\n", "x", nullptr},
        {"replaces the first of two keys", "[S]\r\nk=1\r\nk=2\r\n", "S", "k", "x", "[S]\r\nk=x\r\nk=2\r\n", "x",
         nullptr},
        {"adds to the first of two sections", "[S]\r\na=1\r\n[S]\r\nk=2\r\n", "S", "k", "x",
         "[S]\r\na=1\r\nk=x\r\n[S]\r\nk=2\r\n", "x", nullptr},
        {"adds after the last key", "[S]\r\na=1\r\n[T]\r\nb=2\r\n", "S", "n", "v",
         "[S]\r\na=1\r\nn=v\r\n[T]\r\nb=2\r\n", "v", nullptr},
        {"adds to a section without keys", "[S]\r\n[T]\r\n", "S", "n", "v", "[S]\r\nn=v\r\n[T]\r\n", "v", nullptr},
        {"adds after a last line without line end", "[S]\r\nk=old", "S", "n", "v", "[S]\r\nk=old\r\nn=v\r\n", "v",
         nullptr},
        {"appends a section after a last line without line end", "[S]\r\nk=old", "T", "n", "v",
         "[S]\r\nk=old\r\n[T]\r\nn=v\r\n", "v", nullptr},
        {"replace keeps every other byte",
         "; head\r\n\r\n[S]\r\n  k = old  \r\nother = 1\n\r\n[Unknown]\r\nz=9\r\n; tail", "S", "other", "2",
         "; head\r\n\r\n[S]\r\n  k = old  \r\nother =2\n\r\n[Unknown]\r\nz=9\r\n; tail", "2", kWineLayout},
        {"replace in an LF-only file", "[S]\nk=old\n[T]\nx=1\n", "S", "k", "new", "[S]\nk=new\n[T]\nx=1\n", "new",
         kWineLayout},
        {"new key goes before blank lines and comments", "[S]\r\nk=1\r\n\r\n; about T\r\n[T]\r\n", "S", "n", "v",
         "[S]\r\nk=1\r\nn=v\r\n\r\n; about T\r\n[T]\r\n", "v", kWineLayout},
        {"new section after trailing blank lines", "[S]\r\nk=1\r\n\r\n", "T", "n", "v",
         "[S]\r\nk=1\r\n\r\n[T]\r\nn=v\r\n", "v", kWineLayout},
        {"value written as given", "[S]\r\n", "S", "k", "  v  ", "[S]\r\nk=  v  \r\n", "v",
         "Wine drops leading blanks"},
        {"quoted value written as given", "[S]\r\n", "S", "k", "\" v \"", "[S]\r\nk=\" v \"\r\n", " v ", nullptr},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.before);
        EXPECT_TRUE(TsWritePrivateProfileString(c.section, c.key, c.value, m_strFile.c_str()));
        // Checked before the skip, so under Wine the value must still read back even where the
        // file's layout differs.
        EXPECT_EQ(ReadString(c.section, c.key, "<none>"), c.readBack);
        if (SkipForWine(c.wineNote)) continue;
        EXPECT_EQ(TsTestReadFile(m_strFile), c.after);
    }
}

// The checksum stamp writes an empty value, sums the file, then writes the
// digits: the second write must add exactly those digits.
TEST_F(ProfileTest, ValueEditsChangeOnlyTheValueBytes) {
    // The stamped key has sections before and behind it, so a change to any neighbouring byte
    // shows in the comparison.
    const std::string before = "[Other]\r\nx=1\r\n\r\n[ChkSum]\r\nChksum=77\r\n[Tail]\r\ny=2\r\n";
    Prepare(before.c_str());
    ASSERT_TRUE(TsWritePrivateProfileString("ChkSum", "Chksum", "", m_strFile.c_str()));
    std::string emptied = TsTestReadFile(m_strFile);
    ASSERT_TRUE(TsWritePrivateProfileString("ChkSum", "Chksum", "1497", m_strFile.c_str()));
    std::string stamped = TsTestReadFile(m_strFile);
    // The search respects letter case, so it passes over "[ChkSum]" and stops at the key. Here it
    // finds offset 26, and adding the 7 characters of "Chksum=" gives 33, the place right behind
    // the '=' where the digits must appear.
    size_t at = emptied.find("Chksum=");
    ASSERT_NE(at, std::string::npos);
    at += strlen("Chksum=");
    EXPECT_EQ(stamped, emptied.substr(0, at) + "1497" + emptied.substr(at));
    EXPECT_EQ(TsGetPrivateProfileInt("ChkSum", "Chksum", 0, m_strFile.c_str()), 1497u);
}

// One write whose section, key or value could not be stored as a single well-formed line, or is
// null.
struct RefusedWriteCase {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
};

// A line break inside a piece would turn one write into several lines: the value "a\r\nb=c" would
// also create a key b. The system's function takes a null key or value as an order to delete; here
// both are refused.
TEST_F(ProfileTest, RefusedWritesLeaveTheFileUnchanged) {
    const std::vector<RefusedWriteCase> cases = {
        {"CR LF in value", "S", "k", "a\r\nb=c"},  {"LF in value", "S", "k", "a\n[Evil]"},
        {"CR in value", "S", "k", "a\rb"},         {"LF in key", "S", "k\nx", "v"},
        {"CR in section", "S\r", "k", "v"},        {"LF in section", "S]\n[T", "k", "v"},
        {"']' in section", "S]x", "k", "v"},       {"'=' in key", "S", "a=b", "v"},
        {"key opening a section", "S", "[T", "v"}, {"key opening a comment", "S", ";k", "v"},
        {"null section", nullptr, "k", "v"},       {"null key", "S", nullptr, "v"},
        {"null value", "S", "k", nullptr},
    };
    const char* kBefore = "[S]\r\nk=old\r\n";
    for (const RefusedWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(kBefore);
        EXPECT_FALSE(TsWritePrivateProfileString(c.section, c.key, c.value, m_strFile.c_str()));
        EXPECT_EQ(TsTestReadFile(m_strFile), kBefore);
        // Second round without a file: a refused write must not leave a new or empty store behind.
        Prepare(nullptr);
        EXPECT_FALSE(TsWritePrivateProfileString(c.section, c.key, c.value, m_strFile.c_str()));
        EXPECT_FALSE(TsTestFileExists(m_strFile));
    }
    EXPECT_FALSE(TsWritePrivateProfileString("S", "k", "v", nullptr));
}

TEST_F(ProfileTest, WritesWhereNoFileCanBeFail) {
    // A folder where the store should be, a missing folder, and a folder path
    // running through a plain file.
    ASSERT_TRUE(TsTestMakeDirs(m_strFile));
    EXPECT_FALSE(TsWritePrivateProfileString("S", "k", "v", m_strFile.c_str()));

    // The folder "missing" is never made, and the write must not create it on the way.
    const std::string inMissing = Path("missing" TS_PATH_SEP_STR "store.ini");
    EXPECT_FALSE(TsWritePrivateProfileString("S", "k", "v", inMissing.c_str()));
    EXPECT_FALSE(TsTestFileExists(inMissing));

    const std::string plain = Path("plain");
    ASSERT_TRUE(TsTestWriteFile(plain, "x"));
    const std::string underFile = plain + TS_PATH_SEP_STR + "store.ini";
    EXPECT_FALSE(TsWritePrivateProfileString("S", "k", "v", underFile.c_str()));
    // The path ran through this file as if it were a folder; the failed write must leave its
    // content alone.
    EXPECT_EQ(TsTestReadFile(plain), "x");

    // An empty store path names no file: nothing is read or written anywhere.
    EXPECT_FALSE(TsWritePrivateProfileString("S", "k", "v", ""));
    EXPECT_EQ(TsGetPrivateProfileInt("S", "k", 17, ""), 17u);
}

// A literal's bytes, NULs inside included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    // N counts the literal's closing NUL, so N - 1 drops that one and keeps those inside. In a
    // literal such as "12\0003" the octal escape takes three digits, which makes it 12, a NUL,
    // then the character 3.
    return std::string(literal, N - 1);
}

// One file read twice, as a string and as an integer. The content is a std::string because it may
// hold NUL bytes.
struct FidelityReadCase {
    const char* name;
    std::string content;
    const char* key;  // in section "S"
    const char* expected;
    // Text such as "v" counts as 0, whereas an empty value or a missing key gives the default 7.
    DWORD expectedInt;  // the integer read with default 7
};

// Line ends, encodings and NULs as Windows reads them.
TEST_F(ProfileTest, LineEndsEncodingsAndNulsReadAsWindowsReads) {
    // A CR alone ends a line, so a CR-only file still splits into sections and keys, and a doubled
    // CR before LF adds nothing to the value. A NUL ends the value but not the file: lines behind
    // it stay reachable.
    const std::vector<FidelityReadCase> cases = {
        {"lines ended by CR alone", "[S]\rk=v\r", "k", "v", 0},
        {"a later key after CR-only lines", "[S]\ra=1\rk=42\r[T]\rk=9\r", "k", "42", 42},
        {"CR alone ends the section line too", "[T]\rk=9\r[S]\rk=5", "k", "5", 5},
        {"stray CR before CR LF", "[S]\r\nk=v\r\r\n", "k", "v", 0},
        {"stray CR before CR LF, number", "[S]\r\nk=12\r\r\nn=3\r\n", "k", "12", 12},
        {"mixed line ends", "[S]\ra=1\r\nb=2\nk=v\r\r\n", "k", "v", 0},
        {"NUL ends the value", Bytes("[S]\r\nk=a\0b\r\n"), "k", "a", 0},
        {"NUL ends a number", Bytes("[S]\r\nk=12\0003\r\n"), "k", "12", 12},
        {"NUL first is an empty value", Bytes("[S]\r\nk=\0x\r\nn=1\r\n"), "k", "", 7},
        {"UTF-16LE with byte-order mark", TsTestUtf16("[S]\r\nk=v\r\n"), "k", "v", 0},
        {"UTF-16LE number", TsTestUtf16("[S]\r\na=1\r\nk=-2\r\n"), "k", "-2", 4294967294u},
        {"UTF-16LE quoted and padded", TsTestUtf16("[S]\r\nk = \" q \" \r\n"), "k", " q ", 0},
        {"UTF-16LE missing key", TsTestUtf16("[S]\r\nx=1\r\n"), "k", "d", 7},
    };
    for (const FidelityReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TsTestRemoveTree(m_strFile);
        // Written directly and not through Prepare, whose C string would stop at the first NUL; in
        // UTF-16LE even plain ASCII letters carry a zero byte.
        ASSERT_TRUE(TsTestWriteFile(m_strFile, c.content));
        EXPECT_EQ(ReadString("S", c.key, "d"), c.expected);
        EXPECT_EQ(TsGetPrivateProfileInt("S", c.key, 7, m_strFile.c_str()), c.expectedInt);
        EXPECT_EQ(TsTestReadFile(m_strFile), c.content) << "a read changed the file";
    }
}

// One write into a file with unusual bytes, and the exact bytes expected afterwards; both are
// std::string so that zero bytes survive.
struct FidelityWriteCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
    const char* wineNote;
};

// A UTF-16LE file stays UTF-16LE; CR-only lines are edited in place.
TEST_F(ProfileTest, WritesKeepTheFilesEncodingAndLineEnds) {
    const char* kWineLayout = "Wine rewrites every line as key=value CR LF";
    // On disk a value runs to its line end, even though a read stops at a NUL. Replacing a, NUL, b
    // with c therefore removes all three bytes and leaves "k=c".
    const std::vector<FidelityWriteCase> cases = {
        {"UTF-16LE replace", TsTestUtf16("[S]\r\nk=old\r\n[T]\r\nz=1\r\n"), "S", "k", "new",
         TsTestUtf16("[S]\r\nk=new\r\n[T]\r\nz=1\r\n"), nullptr},
        {"UTF-16LE new key", TsTestUtf16("[S]\r\nk=v\r\n[T]\r\nz=1\r\n"), "S", "n", "w",
         TsTestUtf16("[S]\r\nk=v\r\nn=w\r\n[T]\r\nz=1\r\n"), nullptr},
        {"UTF-16LE new section", TsTestUtf16("[S]\r\nk=v\r\n"), "T", "n", "w",
         TsTestUtf16("[S]\r\nk=v\r\n[T]\r\nn=w\r\n"), nullptr},
        {"UTF-16LE empty value", TsTestUtf16("[ChkSum]\r\nChksum=12\r\n"), "ChkSum", "Chksum", "",
         TsTestUtf16("[ChkSum]\r\nChksum=\r\n"), nullptr},
        {"CR-only replace", "[S]\rk=old\r[T]\rz=1\r", "S", "k", "new", "[S]\rk=new\r[T]\rz=1\r", kWineLayout},
        {"stray CR before CR LF replace", "[S]\r\nk=old\r\r\nz=1\r\n", "S", "k", "new", "[S]\r\nk=new\r\r\nz=1\r\n",
         kWineLayout},
        {"NUL value replaced whole", Bytes("[S]\r\nk=a\0b\r\n"), "S", "k", "c", "[S]\r\nk=c\r\n", nullptr},
    };
    for (const FidelityWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TsTestRemoveTree(m_strFile);
        ASSERT_TRUE(TsTestWriteFile(m_strFile, c.before));
        EXPECT_TRUE(TsWritePrivateProfileString(c.section, c.key, c.value, m_strFile.c_str()));
        // Compares with the written value itself, which works because no row's value has outer
        // blanks or quotes. A row with those would need its own read-back text.
        EXPECT_EQ(ReadString(c.section, c.key, "<none>"), c.value);
        if (SkipForWine(c.wineNote)) continue;
        EXPECT_EQ(TsTestReadFile(m_strFile), c.after);
    }
}

// A write into a UTF-16LE store either takes (and reads back) or is refused
// with the file as it was; either way a section it does not touch keeps every
// byte. Pieces that are no character on their own but would be joined
// ("\xc3" as key, "\xa9" as value) once cut the file after the edited line.
TEST_F(ProfileTest, Utf16WritesNeverTouchOtherSections) {
    // No expected outcome is stored: the write may be taken or refused, and the checks below
    // follow whichever happened.
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"key and value joined make a character", "A", "\xc3", "\xa9"},
        {"lone lead byte value", "A", "k", "\xc3"},
        {"lone trail byte key", "A", "\xa9", "v"},
        {"section and key joined", "\xc3", "\xa9k", "v"},
        {"new section of a lone byte", "\xe4", "k", "v"},
        {"cut three-byte character", "A", "n", "\xe2\x82"},
    };
    const std::string before = TsTestUtf16("[A]\r\nk=v\r\n[B]\r\nz=1\r\n");
    // The helper starts its result with a two-byte byte-order mark. A section in the middle of a
    // file has none, so those bytes are dropped before comparing.
    const std::string tail = TsTestUtf16("[B]\r\nz=1\r\n").substr(2);
    // Each row runs through the single write and through a batch, since both must keep the same
    // promise.
    for (bool batch : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (batch ? " (batch)" : ""));
            Prepare(nullptr);
            ASSERT_TRUE(TsTestWriteFile(m_strFile, before));
            BOOL taken;
            if (batch) {
                // The batch lives only in this block, so it has ended before the file is read
                // back. A refused write is not committed.
                CProfileBatch edit(m_strFile.c_str());
                taken = edit.WriteString(c.section, c.key, c.value);
                if (taken) {
                    EXPECT_TRUE(edit.Commit());
                }
            } else {
                taken = TsWritePrivateProfileString(c.section, c.key, c.value, m_strFile.c_str());
            }
            const std::string after = TsTestReadFile(m_strFile);
            EXPECT_EQ(ReadString("B", "z", "<none>"), "1");
            // The condition groups as (key is "k" and taken) ? value : "v". It does not look at
            // the section: the row that writes k into the new section "\xe4" uses the value "v",
            // which is also what [A] still holds.
            EXPECT_EQ(ReadString("A", "k", "<none>"), strcmp(c.key, "k") == 0 && taken ? c.value : "v");
            if (taken) {
                EXPECT_EQ(ReadString(c.section, c.key, "<none>"), c.value);
            } else {
                EXPECT_EQ(after, before);
            }
            // [B] stays the file's last bytes, unless a new section went behind it.
            if (strcmp(c.section, "A") == 0) {
                // Must be fatal: with a shorter file the unsigned subtraction below would wrap to
                // a huge offset and substr would throw.
                ASSERT_GE(after.size(), tail.size());
                EXPECT_EQ(after.substr(after.size() - tail.size()), tail);
            }
        }
    }
}

TEST_F(ProfileTest, ManyKeysInALargeStore) {
    // A store of about 1 MB: the last key of the last section is found,
    // replaced in place, and a new key lands behind it.
    std::string big;
    for (int s = 0; s < 2000; ++s) {
        big += "[Section" + std::to_string(s) + "]\r\n";
        // The numbers s * 100 + k are unique because k stays below 100, so a read that lands on
        // the wrong key shows up as a wrong value.
        for (int k = 0; k < 20; ++k)
            big += "Key" + std::to_string(k) + "=value-" + std::to_string(s * 100 + k) + "\r\n";
    }
    Prepare(big.c_str());
    // Asked in lower case while the file says Section1999 and Key19, so case-insensitive matching
    // is covered at this size too. The value is 1999 * 100 + 19 = 199919.
    EXPECT_EQ(ReadString("section1999", "key19", "d"), "value-199919");
    ASSERT_TRUE(TsWritePrivateProfileString("Section1999", "Key19", "x", m_strFile.c_str()));
    ASSERT_TRUE(TsWritePrivateProfileString("Section1999", "New", "y", m_strFile.c_str()));
    std::string expected = big;
    // Steps back 14 characters from the end, the old value and its CR LF, and replaces only the 12
    // of the value, so the last line becomes "Key19=x" with its line end kept.
    expected.replace(expected.size() - strlen("value-199919\r\n"), strlen("value-199919"), "x");
    expected += "New=y\r\n";
    EXPECT_EQ(TsTestReadFile(m_strFile), expected);
}

}  // namespace
