/*
 * Checks how CDataFolders chooses a data folder on either platform: the bin folder when a feature
 * bit is set, the shell's application-data folder for the current user, or the folder map for a
 * named user, with fallbacks when a step fails. The tests steer it through registry values and
 * read the outcome from the returned paths, the file system and the map. The fixture clears the
 * suite's subtree around each test, because it may lie outside the sandbox. The last tests cover
 * which user names may enter the map, double-byte names and two processes writing at once.
 */
#include "locations/data_folders.h"

#include <string.h>

#include <string>
#include <vector>

#include "files.h"
#include "identity.h"
#include "pathsep.h"
#include "support/lead_bytes.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace {

const char kSuiteBinKey[] = "SOFTWARE\\Tolvar\\Wireless";
// The spelling differs in case from the key above; registry key names ignore case, so both lie
// under the same parent.
const char kGuiKey[] = "SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration";
const char kMapKey[] = "Software\\Tolvar\\Wireless\\Folders\\";
const std::string kSep = TS_PATH_SEP_STR;
const std::string kSuite = "Tolvar" + kSep + "Wireless" + kSep;

std::string ShellAppData(int csidl) {
    char buffer[1024] = {0};
    if (!TsGetFolderPath(csidl, nullptr, buffer)) return std::string();
    return buffer;
}

// Asks for the size first, with no buffer, then fetches the name. An empty result stands for
// failure, which SetUp turns into a failed test.
std::string CurrentSamName() {
    DWORD size = 0;
    TsGetUserNameSam(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (!TsGetUserNameSam(buffer.data(), &size)) return std::string();
    return buffer.data();
}

bool IsFolder(const std::string& path) {
    DWORD attributes = TsGetFileAttributes(path.c_str());
    return attributes != TS_INVALID_FILE_ATTRIBUTES && (attributes & TS_FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The per-user application-data folder exists (it is the shell's), and its
// "Tolvar" subtree is this test's alone: on Windows it lies in the throwaway
// Wine prefix, so it is cleared before and after.
class DataFoldersTest : public SandboxTest {
protected:
    // The application-data path is asserted before anything is removed: if it were empty, the path
    // to delete would become "Tolvar" at the top of the file system.
    void SetUp() override {
        SandboxTest::SetUp();
        m_strAppData = ShellAppData(TS_CSIDL_APPDATA | TS_CSIDL_FLAG_CREATE);
        ASSERT_FALSE(m_strAppData.empty());
        TsTestRemoveTree(m_strAppData + kSep + "Tolvar");
        m_strSam = CurrentSamName();
        ASSERT_FALSE(m_strSam.empty());
    }
    // Runs even when SetUp stopped at a failed assertion, hence the guard on the path. The base
    // class goes last, the reverse of SetUp.
    void TearDown() override {
        if (!m_strAppData.empty()) TsTestRemoveTree(m_strAppData + kSep + "Tolvar");
        SandboxTest::TearDown();
    }
    std::string UserSuiteFolder() const { return m_strAppData + kSep + kSuite; }
    std::string MapEntry() const { return TsTestRegGetString(kMapKey + m_strSam, "Path"); }
    // A failed assertion in a helper like this returns from the helper only; the test is marked
    // failed but carries on.
    void SetBinFolder(const std::string& bin) { ASSERT_TRUE(TsTestRegSetString(kSuiteBinKey, "BinDir", bin)); }
    // Writes the whole value, so bits other than 0x8000 end up clear either way.
    void SetUserDataInBin(bool on) { ASSERT_TRUE(TsTestRegSetDword(kGuiKey, "FeatureSet1", on ? 0x8000ul : 0ul)); }

    std::string m_strAppData;
    std::string m_strSam;
};

TEST_F(DataFoldersTest, CurrentUserFolderIsCreatedAndMapped) {
    SetBinFolder(Path("bin"));
    CDataFolders folders(nullptr, nullptr);
    EXPECT_EQ(folders.GetUserDataFolder(), UserSuiteFolder());
    EXPECT_TRUE(IsFolder(UserSuiteFolder()));
    EXPECT_EQ(MapEntry(), UserSuiteFolder());

    // The stale text shows that the out parameter is overwritten and not appended to.
    std::string out = "stale";
    EXPECT_EQ(folders.GetUserSettingsFolder(out), UserSuiteFolder() + "Settings");
    EXPECT_EQ(out, UserSuiteFolder() + "Settings");
    EXPECT_EQ(folders.GetUserSettingsFile(out), UserSuiteFolder() + "Settings" + kSep + "Settings.ini");
    // Only the data folder is made here; its Settings folder is provisioned later.
    EXPECT_FALSE(TsTestFileExists(UserSuiteFolder() + "Settings"));
}

TEST_F(DataFoldersTest, CommonFolderAndItFiles) {
    SetBinFolder(Path("bin"));
    const std::string common = ShellAppData(TS_CSIDL_COMMON_APPDATA | TS_CSIDL_FLAG_CREATE) + kSep + kSuite;
    CDataFolders folders("", "");
    EXPECT_EQ(folders.GetCommonDataFolder(), common);
    std::string out;
    EXPECT_EQ(folders.GetCommonSettingsFolder(out), common + "Settings");
    EXPECT_EQ(folders.GetItSettingsFile(out), common + "Settings" + kSep + "ItSttngs.ini");
    EXPECT_EQ(folders.GetItToolFile(out), common + "Settings" + kSep + "ITTool.ini");
}

TEST_F(DataFoldersTest, BinFolderWhenTheFeatureIsSet) {
    struct Case {
        const char* name;
        std::string bin;
        std::string folder;
    };
    // A separator is added to the bin folder without looking at its end, so "Bin/" comes back as
    // "Bin//". The settings path then continues from there without another one.
    const std::vector<Case> cases = {
        {"plain", Path("Bin"), Path("Bin") + kSep},
        {"ends in separator", Path("Bin") + kSep, Path("Bin") + kSep + kSep},
    };
    SetUserDataInBin(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetBinFolder(c.bin);
        CDataFolders folders(nullptr, nullptr);
        EXPECT_EQ(folders.GetUserDataFolder(), c.folder);
        std::string out;
        EXPECT_EQ(folders.GetUserSettingsFile(out), c.folder + "Settings" + kSep + "Settings.ini");
        // The bin folder is only named, never made, and the current user's folder is not created
        // on this route either.
        EXPECT_FALSE(TsTestFileExists(c.folder));
        EXPECT_FALSE(TsTestFileExists(m_strAppData + kSep + "Tolvar"));
        EXPECT_EQ(MapEntry(), "");
    }
}

TEST_F(DataFoldersTest, FeatureWithUnreadableBinFolderStillCreatesAndMaps) {
    SetUserDataInBin(true);
    CDataFolders folders(nullptr, nullptr);
    // The current-user steps run, then the shell fallback decides.
    EXPECT_EQ(folders.GetUserDataFolder(), UserSuiteFolder());
    EXPECT_TRUE(IsFolder(UserSuiteFolder()));
    EXPECT_EQ(MapEntry(), UserSuiteFolder());
}

TEST_F(DataFoldersTest, UncreatableFolderFallsBackToSystem32) {
    SetBinFolder(Path("bin"));
    // "Tolvar" as a file: the shell folder exists, the tree below cannot be made.
    ASSERT_TRUE(TsTestWriteFile(m_strAppData + kSep + "Tolvar", "x"));
    char windows[1024] = {0};
    ASSERT_GT(TsGetWindowsDirectory(windows, sizeof windows), 0u);
    // Unlike the other data folders, this one carries no trailing separator, so the file path
    // below has to gain one before "Settings".
    const std::string system32 = std::string(windows) + kSep + "System32";

    CDataFolders folders(nullptr, nullptr);
    EXPECT_EQ(folders.GetUserDataFolder(), system32);
    std::string out;
    EXPECT_EQ(folders.GetUserSettingsFile(out), system32 + kSep + "Settings" + kSep + "Settings.ini");
    EXPECT_EQ(MapEntry(), "");
}

TEST_F(DataFoldersTest, NamedUserLooksTheMapUp) {
    SetBinFolder(Path("bin"));
    ASSERT_TRUE(TsTestRegSetString(std::string(kMapKey) + "OFFICE\\alice", "Path", Path("alice") + kSep));
    ASSERT_TRUE(TsTestRegSetString(std::string(kMapKey) + "OFFICE\\nopath", "Other", "x"));
    // The bait for the last two cases: "OFFICE" with "bob\x" and "OFFICE\bob" with "x" both join
    // to this key. If the names were joined unchecked, the wrong folder would come back.
    ASSERT_TRUE(TsTestRegSetString(std::string(kMapKey) + "OFFICE\\bob\\x", "Path", Path("wrong") + kSep));
    struct Case {
        const char* user;
        const char* domain;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"alice", "OFFICE", Path("alice") + kSep},
        {"ALICE", "office", Path("alice") + kSep},  // key names ignore case
        {"alice", "", ""},
        {"alice", nullptr, ""},
        {"nopath", "OFFICE", ""},
        // No entry, or a name that would reach another key: the key is taken
        // as unopenable, so the shell fallback decides.
        {"carol", "OFFICE", UserSuiteFolder()},
        {"bob\\x", "OFFICE", UserSuiteFolder()},
        {"x", "OFFICE\\bob", UserSuiteFolder()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " @ " + (c.domain ? c.domain : "(null)"));
        CDataFolders folders(c.user, c.domain);
        EXPECT_EQ(folders.GetUserDataFolder(), c.folder);
    }
    // Nothing of the current user's was touched on the way.
    EXPECT_FALSE(TsTestFileExists(m_strAppData + kSep + "Tolvar"));
    EXPECT_EQ(MapEntry(), "");
}

// The fallback is the shell folder of the user running the test, even though another user was
// asked for.
TEST_F(DataFoldersTest, NamedUserWithoutBinFolderTakesTheFallback) {
    CDataFolders folders("alice", "");
    EXPECT_EQ(folders.GetUserDataFolder(), UserSuiteFolder());
}

TEST_F(DataFoldersTest, LongPathsAreRefusedNotCut) {
    SetUserDataInBin(true);
    const std::string settingsFile = kSep + "Settings" + kSep + "Settings.ini";
    // The bin folder plus its separator: the folder fits, the file by one byte not.
    std::string bin = Path("");
    // The tail "/Settings/Settings.ini" is 22 bytes, so bin is padded to 238 and the file path
    // comes to 260, one over the limit, while the folder path is only 247. The sandbox path must
    // not exceed 238 bytes, or the unsigned subtraction wraps.
    bin += std::string(260 - bin.size() - settingsFile.size(), 'b');
    SetBinFolder(bin);
    CDataFolders folders(nullptr, nullptr);
    std::string out = "stale";
    EXPECT_EQ(folders.GetUserSettingsFile(out), "");
    EXPECT_EQ(folders.GetUserSettingsFolder(out), bin + kSep + "Settings");

    bin.pop_back();  // now the file is exactly 259 bytes
    SetBinFolder(bin);
    // The same object gives the new answer, so the bin folder has to be read again on each call;
    // caching it in the constructor would break this. The sum is now 237 + 22 = 259.
    EXPECT_EQ(folders.GetUserSettingsFile(out).size(), 259u);
}

TEST_F(DataFoldersTest, OnlyWellFormedNamesAreMapped) {
    struct Case {
        const char* name;
        BOOL valid;
    };
    // A valid name has exactly one backslash with text on both sides and no line break; spaces are
    // allowed.
    const std::vector<Case> cases = {
        {"HOST\\user", TRUE}, {"HOST\\", FALSE},       {"\\user", FALSE},
        {"user", FALSE},      {"HOST\\a\\b", FALSE},   {"HOST\\\\user", FALSE},
        {"", FALSE},          {"HOST\\us\ner", FALSE}, {"HO ST\\us er", TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CDataFolders::IsValidSamName(c.name), c.valid);
        // Recording has to refuse the same names as the check does, since a name with a further
        // backslash would create a key at a deeper level.
        EXPECT_EQ(CDataFolders::RecordUserFolder(c.name, "F"), c.valid);
    }
    EXPECT_FALSE(CDataFolders::IsValidSamName(nullptr));
    EXPECT_EQ(TsTestRegGetString(std::string(kMapKey) + "HOST\\user", "Path"), "F");
    EXPECT_EQ(TsTestRegGetString(std::string(kMapKey) + "HOST\\a\\b", "Path"), "");
    EXPECT_EQ(TsTestRegGetString(std::string(kMapKey) + "HOST", "Path"), "");
}

// 0x95 0x5C is a character of code page 932 whose trail byte is the
// backslash: inside a name it is one character, not a separator.
TEST(DoubleBytePathsTest, TrailBytesNeverSplitAUserName) {
    struct Case {
        const char* name;
        UINT codePage;
        BOOL valid;
    };
    // With 932, "HOST\" followed by 0x95 0x5C has one separator, while 1252 sees two and refuses
    // it. In the last case the lead byte swallows the only backslash, so no separator is left. A
    // lead byte at the very end, with no trail byte, is accepted.
    const std::vector<Case> cases = {
        {"HOST\\\x95\x5Cuser", 932, TRUE},   {"\x95\x5CHOST\\user", 932, TRUE}, {"HOST\\\x95\x5Cuser", 1252, FALSE},
        {"\x95\x5CHOST\\user", 1252, FALSE}, {"HOST\\user\x95", 932, TRUE},     {"HOST\x95\\user", 932, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in code page " + std::to_string(c.codePage));
        // Has to be a named object: a temporary would be destroyed before the name is checked.
        LeadBytesOf rules(c.codePage);
        EXPECT_EQ(c.valid, CDataFolders::IsValidSamName(c.name));
    }
}

TEST_F(DataFoldersTest, CurrentUserNameFollowsTheSizeProtocol) {
    DWORD size = 0;
    EXPECT_FALSE(TsGetUserNameSam(nullptr, &size));
    ASSERT_GT(size, 2u);
    // Filled with 'x' so that no terminator is there beforehand; the strlen below relies on the
    // call writing its own.
    std::vector<char> buffer(size, 'x');
    // One byte short must fail and hand back the full size, which counts the terminator, so a
    // caller can retry with it.
    DWORD small = size - 1;
    EXPECT_FALSE(TsGetUserNameSam(buffer.data(), &small));
    EXPECT_EQ(small, size);
    DWORD exact = size;
    ASSERT_TRUE(TsGetUserNameSam(buffer.data(), &exact));
    EXPECT_EQ(strlen(buffer.data()) + 1, size);
    EXPECT_TRUE(CDataFolders::IsValidSamName(buffer.data()));
}

// Writes a run of map entries for one fake host: args[0] the host.
TS_CHILD(write_map_entries) {
    // The exit status tells the parent what happened: 2 for a missing host, 1 for a refused or
    // failed entry, 0 when all 20 were written.
    if (args.empty()) return 2;
    for (int i = 0; i < 20; ++i) {
        const std::string user = "user" + std::to_string(i);
        const std::string name = args[0] + "\\" + user;
        if (!CDataFolders::RecordUserFolder(name.c_str(), (args[0] + "-" + user).c_str())) return 1;
    }
    return 0;
}

TEST_F(DataFoldersTest, TwoProcessesWriteTheMapAtOnce) {
    ChildProcess first = ChildProcess::Start("write_map_entries", {"HOSTA"});
    // Both children are started before either is waited for, so their writes can overlap. The
    // hosts differ, so neither overwrites the other's entries by design, and an update lost
    // between them shows up as a wrong value among the 40 read back.
    ChildProcess second = ChildProcess::Start("write_map_entries", {"HOSTB"});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
    for (const char* host : {"HOSTA", "HOSTB"}) {
        for (int i = 0; i < 20; ++i) {
            const std::string user = "user" + std::to_string(i);
            SCOPED_TRACE(std::string(host) + "\\" + user);
            EXPECT_EQ(TsTestRegGetString(std::string(kMapKey) + host + "\\" + user, "Path"),
                      std::string(host) + "-" + user);
        }
    }
}

}  // namespace
