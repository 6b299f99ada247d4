// The registry layer against the target's registry: the real one under Wine,
// the sandbox's hive file natively. Every key lies below Software\Tolvar,
// which the fixture removes.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "registry.h"
#include "support/sandbox.h"

#if !defined(_WIN32)
#include "atomic_file_posix.h"
#include "posix_root.h"
#endif

namespace {

// Root of the test keys, spelled in the case the first write creates them with.
// NamesMatchInAnyCase relies on that when it reads back through other spellings.
const char kBase[] = "Software\\Tolvar\\RegTest";
// An access mask that allows queries but not writes. WritesNeedAKeyOpenForWriting opens a key with
// it and expects SetValue to be refused.
const unsigned long kKeyRead = 0x20019UL;

// Puts rest below kBase and adds the separator itself, so rest must not begin with a backslash. A
// trailing one is kept, as in Sub("Folders\\").
std::string Sub(const char* rest) { return std::string(kBase) + "\\" + rest; }

// A REG_SZ stored without its terminator, which the registry allows.
void WriteUnterminatedText(const std::string& key, const char* name, const char* text) {
    // Makes the key exist first: the Windows branch opens it without creating it, and the native
    // branch looks for its header line in the hive. A failed ASSERT here returns from this helper
    // only, and the calling test goes on.
    ASSERT_TRUE(TsTestRegSetString(key, "placeholder", "x"));
#if defined(_WIN32)
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h));
    // The length passed is strlen, without the terminator, so "AB" is stored as two bytes.
    LONG r =
        RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text)));
    // Closed before r is checked, because a failing ASSERT returns at once and would leave the
    // handle open.
    RegCloseKey(h);
    ASSERT_EQ(ERROR_SUCCESS, r);
#else
    std::string hive = TsTestReadFile(TsHivePath());
    // Builds the value as typed hex bytes, since a quoted text could not show a missing
    // terminator. "Bare" with "AB" becomes "Bare"=hex(1):41,42. The name goes in unescaped, so it
    // must hold no quote or backslash.
    std::string line = std::string("\"") + name + "\"=hex(1):";
    for (size_t i = 0; text[i]; ++i) {
        char b[8];
        // A comma goes before each byte but the first. The cast through unsigned char keeps bytes
        // from 0x80 up at two digits: 0xC4 gives c4, where a signed char would widen to ffffffc4.
        snprintf(b, sizeof b, i ? ",%02x" : "%02x", static_cast<unsigned>(static_cast<unsigned char>(text[i])));
        line += b;
    }
    // The search is exact, so key must be spelled in the case it was created with and the hive
    // must use bare line feeds.
    std::string header = "[HKEY_LOCAL_MACHINE\\" + key + "]\n";
    size_t at = hive.find(header);
    ASSERT_NE(std::string::npos, at);
    // Directly below the header the line belongs to this key, whatever sections follow.
    hive.insert(at + header.size(), line + "\n");
    ASSERT_TRUE(TsAtomicReplace(TsHivePath(), hive));
#endif
}

class RegistryTest : public SandboxTest {};

TEST_F(RegistryTest, OpeningAMissingKeyLeavesNoKeyOpen) {
    CRegApi reg;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, reg.OpenKey(HKEY_LOCAL_MACHINE, Sub("Missing").c_str(), KEY_ALL_ACCESS));
    char buf[16] = "unchanged";
    EXPECT_NE(ERROR_SUCCESS, reg.QueryValue("Path", buf, sizeof buf));
    // The invalid handle shows that the failed open left nothing behind to close.
    EXPECT_EQ(ERROR_INVALID_HANDLE, reg.CloseKey());

    CRegistryEx ex;
    EXPECT_FALSE(ex.OpenOnly(HKEY_LOCAL_MACHINE, Sub("Missing").c_str(), KEY_ALL_ACCESS));
    EXPECT_EQ(42, ex.GetDWord("Anything", 42));
    ex.Close();
}

TEST_F(RegistryTest, OneObjectCreatesClosesAndCreatesAgain) {
    // The trailing backslash must not produce a further, nameless key: the create at the end has
    // to find this same key again. It also lets user be formed by plain appending.
    const std::string folders = Sub("Folders\\");
    const std::string user = folders + "DOMAIN\\someone";
    CRegApi reg;
    unsigned long disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, reg.CreateKey(HKEY_LOCAL_MACHINE, folders.c_str(), 0, KEY_ALL_ACCESS, disposition));
    EXPECT_EQ(1UL, disposition);  // REG_CREATED_NEW_KEY
    EXPECT_EQ(ERROR_SUCCESS, reg.CloseKey());
    // DOMAIN does not exist yet, so this one create has to make the parent as well.
    ASSERT_EQ(ERROR_SUCCESS, reg.CreateKey(HKEY_LOCAL_MACHINE, user.c_str(), 0, KEY_ALL_ACCESS, disposition));
    EXPECT_EQ(ERROR_SUCCESS, reg.SetValue("Path", TS_REG_SZ, "C:\\Users\\someone\\Tolvar\\Wireless\\"));
    EXPECT_EQ(ERROR_SUCCESS, reg.CloseKey());

    ASSERT_EQ(ERROR_SUCCESS, reg.CreateKey(HKEY_LOCAL_MACHINE, folders.c_str(), 0, KEY_ALL_ACCESS, disposition));
    EXPECT_EQ(2UL, disposition);  // REG_OPENED_EXISTING_KEY
    EXPECT_EQ(ERROR_SUCCESS, reg.CloseKey());

    EXPECT_EQ("C:\\Users\\someone\\Tolvar\\Wireless\\", TsTestRegGetString(user, "Path"));
}

TEST_F(RegistryTest, OpeningAnotherKeyReleasesTheFirst) {
    ASSERT_TRUE(TsTestRegSetString(Sub("A"), "Name", "in a"));
    ASSERT_TRUE(TsTestRegSetString(Sub("B"), "Name", "in b"));
    CRegApi reg;
    ASSERT_EQ(ERROR_SUCCESS, reg.OpenKey(HKEY_LOCAL_MACHINE, Sub("A").c_str(), KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, reg.OpenKey(HKEY_LOCAL_MACHINE, Sub("B").c_str(), KEY_ALL_ACCESS));
    char buf[16];
    ASSERT_EQ(ERROR_SUCCESS, reg.QueryValue("Name", buf, sizeof buf));
    EXPECT_STREQ("in b", buf);
    EXPECT_EQ(ERROR_SUCCESS, reg.CloseKey());
    // One object holds one key. Had the open of B kept A, this second close would have found
    // something to close.
    EXPECT_EQ(ERROR_INVALID_HANDLE, reg.CloseKey());
}

TEST_F(RegistryTest, TextQueryNeverWritesPastTheBuffer) {
    ASSERT_TRUE(TsTestRegSetString(Sub("Text"), "Four", "abcd"));
    ASSERT_TRUE(TsTestRegSetString(Sub("Text"), "Empty", ""));
    ASSERT_TRUE(TsTestRegSetDword(Sub("Text"), "Number", 10));
    struct Case {
        const char* name;
        unsigned long size;
        long result;
        const char* text;  // expected buffer text on success
    };
    // "abcd" needs five bytes with its terminator, so size 5 is the smallest that succeeds and 4
    // already fails. On each failure listed here the buffer must come back as an empty text, not
    // as a cut one.
    const std::vector<Case> cases = {
        {"Four", 5, ERROR_SUCCESS, "abcd"},        {"Four", 64, ERROR_SUCCESS, "abcd"},
        {"Four", 4, ERROR_MORE_DATA, ""},          {"Four", 1, ERROR_MORE_DATA, ""},
        {"Empty", 1, ERROR_SUCCESS, ""},           {"Missing", 8, ERROR_FILE_NOT_FOUND, ""},
        {"Number", 8, ERROR_UNSUPPORTED_TYPE, ""},
    };
    CRegApi reg;
    ASSERT_EQ(ERROR_SUCCESS, reg.OpenKey(HKEY_LOCAL_MACHINE, Sub("Text").c_str(), KEY_ALL_ACCESS));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(c.size));
        // Eight extra bytes behind the size told to the query act as a guard and must still be '#'
        // afterwards. The fill holds no zero byte, so the terminator that EXPECT_STREQ needs has
        // to come from the query.
        std::vector<char> buf(c.size + 8, '#');
        EXPECT_EQ(c.result, reg.QueryValue(c.name, buf.data(), c.size));
        EXPECT_STREQ(c.text, buf.data());
        for (size_t i = c.size; i < buf.size(); ++i) EXPECT_EQ('#', buf[i]) << "byte " << i;
    }
    // With size 0 there is no room even for a terminator, so the byte must stay as it is.
    char one = '#';
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.QueryValue("Four", &one, 0));
    EXPECT_EQ('#', one);
    reg.CloseKey();
}

TEST_F(RegistryTest, UnterminatedTextComesOutTerminatedOrNotAtAll) {
    const std::string key = Sub("Raw");
    WriteUnterminatedText(key, "Bare", "AB");
    CRegApi reg;
    ASSERT_EQ(ERROR_SUCCESS, reg.OpenKey(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS));

    char text[4] = {'#', '#', '#', '#'};
    // The two stored bytes would fit, but the text needs a third for the terminator the query
    // adds, so size 2 is refused.
    EXPECT_EQ(ERROR_MORE_DATA, reg.QueryValue("Bare", text, 2));
    EXPECT_EQ('#', text[2]);
    ASSERT_EQ(ERROR_SUCCESS, reg.QueryValue("Bare", text, 3));
    EXPECT_STREQ("AB", text);

    unsigned char raw[4] = {'#', '#', '#', '#'};
    unsigned long type = TS_REG_SZ;
    // size goes in as the room available and comes back as the bytes needed or used. Here 2
    // becomes 3, which counts the added terminator.
    unsigned long size = 2;
    EXPECT_EQ(ERROR_MORE_DATA, reg.QueryValue("Bare", type, raw, size));
    EXPECT_EQ(3UL, size);
    EXPECT_EQ('#', raw[0]);
    size = 3;
    ASSERT_EQ(ERROR_SUCCESS, reg.QueryValue("Bare", type, raw, size));
    EXPECT_EQ(TS_REG_SZ, type);
    EXPECT_EQ(3UL, size);
    // Comparing four bytes checks the text, the added terminator and the untouched byte behind it
    // at once.
    EXPECT_EQ(0, std::memcmp(raw, "AB\0#", 4));
    reg.CloseKey();
}

TEST_F(RegistryTest, RawQueryAsTheFolderMapReadsIt) {
    const std::string key = Sub("Map\\DOMAIN\\user");
    ASSERT_TRUE(TsTestRegSetString(key, "Path", "C:\\Data\\"));
    ASSERT_TRUE(TsTestRegSetDword(key, "Flags", 7));
    CRegApi reg;
    ASSERT_EQ(ERROR_SUCCESS, reg.OpenKey(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS));

    unsigned char buf[1024] = {0};
    unsigned long type = TS_REG_SZ;
    unsigned long size = 1024;
    ASSERT_EQ(ERROR_SUCCESS, reg.QueryValue("Path", type, buf, size));
    EXPECT_EQ(TS_REG_SZ, type);
    // Eight characters and the terminator.
    EXPECT_EQ(9UL, size);
    EXPECT_STREQ("C:\\Data\\", reinterpret_cast<char*>(buf));

    // Too small: the size needed comes back and the buffer is left alone.
    unsigned char small[4] = {'#', '#', '#', '#'};
    // Each call overwrites size, so it has to be set again before the next one.
    size = 4;
    EXPECT_EQ(ERROR_MORE_DATA, reg.QueryValue("Path", type, small, size));
    EXPECT_EQ(9UL, size);
    EXPECT_EQ(0, std::memcmp(small, "####", 4));

    // No buffer: type and size only.
    size = 0;
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryValue("Flags", type, nullptr, size));
    // type still held TS_REG_SZ from the queries of "Path", so this shows that the call without a
    // buffer sets it.
    EXPECT_EQ(TS_REG_DWORD, type);
    EXPECT_EQ(4UL, size);

    size = 1024;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, reg.QueryValue("Nope", type, buf, size));
    reg.CloseKey();
}

TEST_F(RegistryTest, NamesMatchInAnyCase) {
    ASSERT_TRUE(TsTestRegSetString(Sub("MixedCase"), "PathName", "first"));
    // Setting through another spelling replaces the one value.
    ASSERT_TRUE(TsTestRegSetString(Sub("MIXEDCASE"), "PATHNAME", "second"));
    // Written out in full instead of through Sub, so that the parent keys differ in case too.
    EXPECT_EQ("second", TsTestRegGetString("SOFTWARE\\TOLVAR\\REGTEST\\mixedcase", "pathname"));

    CRegApi reg;
    unsigned long disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              reg.CreateKey(HKEY_LOCAL_MACHINE, Sub("mixedCASE").c_str(), 0, KEY_ALL_ACCESS, disposition));
    EXPECT_EQ(2UL, disposition);
    reg.CloseKey();
}

TEST_F(RegistryTest, GetDWordFallsBackToTheDefault) {
    ASSERT_TRUE(TsTestRegSetDword(Sub("Flags"), "Ten", 10));
    ASSERT_TRUE(TsTestRegSetDword(Sub("Flags"), "AllOnes", 0xFFFFFFFFUL));
    ASSERT_TRUE(TsTestRegSetString(Sub("Flags"), "Text", "10"));
    struct Case {
        const char* key;
        const char* name;
        long expected;
    };
    // A stored 0xFFFFFFFF must read as -1 even where long has 64 bits; plain widening would give
    // 4294967295. The text "10" is not converted to a number but yields the default.
    const std::vector<Case> cases = {
        {"Flags", "Ten", 10},    {"Flags", "ten", 10}, {"Flags", "AllOnes", -1},
        {"Flags", "Missing", 5}, {"Flags", "Text", 5}, {"NoSuchKey", "Ten", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "/" + c.name);
        CRegistryEx reg;
        // The result is ignored on purpose: for NoSuchKey the open fails, and GetDWord must then
        // answer the default.
        reg.OpenOnly(HKEY_LOCAL_MACHINE, Sub(c.key).c_str(), KEY_ALL_ACCESS);
        EXPECT_EQ(c.expected, reg.GetDWord(c.name, 5));
        reg.Close();
        // After Close even a value that exists gives the default, so nothing is answered from the
        // closed key.
        EXPECT_EQ(5, reg.GetDWord(c.name, 5));
    }
}

TEST_F(RegistryTest, WritesNeedAKeyOpenForWriting) {
    ASSERT_TRUE(TsTestRegSetString(Sub("ReadOnly"), "Name", "kept"));
    CRegApi reg;
    EXPECT_EQ(ERROR_INVALID_HANDLE, reg.SetValue("Name", TS_REG_SZ, "x"));
    ASSERT_EQ(ERROR_SUCCESS, reg.OpenKey(HKEY_LOCAL_MACHINE, Sub("ReadOnly").c_str(), kKeyRead));
    EXPECT_EQ(ERROR_ACCESS_DENIED, reg.SetValue("Name", TS_REG_SZ, "changed"));
    char buf[16];
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryValue("Name", buf, sizeof buf));
    EXPECT_STREQ("kept", buf);
    reg.CloseKey();

    // Opened with full access this time, so the two refusals below come from the arguments and not
    // from the access mask.
    ASSERT_EQ(ERROR_SUCCESS, reg.OpenKey(HKEY_LOCAL_MACHINE, Sub("ReadOnly").c_str(), KEY_ALL_ACCESS));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.SetValue("Name", TS_REG_DWORD, "1"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.SetValue("Name", TS_REG_SZ, nullptr));
    reg.CloseKey();
    EXPECT_EQ("kept", TsTestRegGetString(Sub("ReadOnly"), "Name"));
}

TEST_F(RegistryTest, TextsKeepEveryCharacter) {
    // Texts that could upset a line-based file: quotes, backslashes, a line break, outer blanks,
    // something that looks like hive syntax, and bytes above 0x7F.
    const std::vector<std::string> texts = {
        "plain", "C:\\Program Files\\Tolvar\\", "\"quoted\"", "two\r\nlines", " blanks ", "@=[x]", "\xC4\xE9",
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        std::string name = "Value" + std::to_string(i);
        ASSERT_TRUE(TsTestRegSetString(Sub("Texts"), name, texts[i]));
        EXPECT_EQ(texts[i], TsTestRegGetString(Sub("Texts"), name));
    }
    // The default value has the empty name.
    ASSERT_TRUE(TsTestRegSetString(Sub("Texts"), "", "default"));
    EXPECT_EQ("default", TsTestRegGetString(Sub("Texts"), ""));
    // Setting the nameless value must not have replaced a named one.
    EXPECT_EQ("plain", TsTestRegGetString(Sub("Texts"), "Value0"));
}

TEST_F(RegistryTest, DeleteKeyTreeRemovesTheKeyAndBelow) {
    ASSERT_TRUE(TsTestRegSetString(Sub("Gone\\Child\\Grandchild"), "Name", "x"));
    ASSERT_TRUE(TsTestRegSetString(Sub("Gone"), "Name", "y"));
    ASSERT_TRUE(TsTestRegSetString(Sub("Stays"), "Name", "z"));
    // The lower-case spelling has to find the key created as Gone, and the delete takes Child and
    // Grandchild with it.
    EXPECT_EQ(ERROR_SUCCESS, CRegApi::DeleteKeyTree(HKEY_LOCAL_MACHINE, Sub("gone").c_str()));
    CRegApi reg;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, reg.OpenKey(HKEY_LOCAL_MACHINE, Sub("Gone").c_str(), KEY_ALL_ACCESS));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              reg.OpenKey(HKEY_LOCAL_MACHINE, Sub("Gone\\Child\\Grandchild").c_str(), KEY_ALL_ACCESS));
    EXPECT_EQ("z", TsTestRegGetString(Sub("Stays"), "Name"));
    EXPECT_NE(ERROR_SUCCESS, CRegApi::DeleteKeyTree(HKEY_LOCAL_MACHINE, Sub("Gone").c_str()));
    // An empty path names the root key itself, so deleting there would take everything; it is
    // refused as a bad parameter.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, CRegApi::DeleteKeyTree(HKEY_LOCAL_MACHINE, ""));
}

}  // namespace
