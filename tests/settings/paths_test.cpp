// The five store paths the object settles at construction, for both
// locations, and copying.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pathsep.h"
#include "settings/settings_fixture.h"

namespace {
namespace fs = std::filesystem;
// Held as a std::string so that a literal can stand on either side of it in a + chain.
const std::string kSep = TS_PATH_SEP_STR;
}  // namespace

// Install() is left to the tests, because some of them need a machine on which no installation has
// been recorded.
class PathsTest : public SettingsTest {};

// Builds one object per location and compares its paths with ones put together by hand from the
// fixture's folders. Master and user path must not change with the location, while the IT and
// adapter files move to "IT Admin" for location 1 of the table.
TEST_F(PathsTest, DefaultAndItAdminLocations) {
    Install();
    struct Case {
        int location;
        std::string it;
        std::string adapter;
    };
    const std::string commonIt = m_strIt;
    const Case cases[] = {
        {IT_SETTING_LOC_DEFAULT, commonIt, m_strInstall + "AutoImport" + kSep + "AdSttngs.ini"},
        {IT_SETTING_LOC_IT_ADMIN, m_strInstall + "IT Admin" + kSep + "ItSttngs.ini",
         m_strInstall + "IT Admin" + kSep + "AdSttngs.ini"},
        // Every location but IT administration behaves as the default.
        {2, commonIt, m_strInstall + "AutoImport" + kSep + "AdSttngs.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // The cast lets the table pass 2, which is outside the two named locations. The 7 and TRUE
        // are looked for again below, both in the embedded user settings and in the object's own
        // trace values.
        CTolvarSettings s(static_cast<IT_SETTING_LOC>(c.location), 7, TRUE);
        TsStorePaths p = PathsOf(s);
        EXPECT_EQ(std::string(p.master), m_strMaster);
        EXPECT_EQ(std::string(p.user), m_strUser);
        EXPECT_EQ(std::string(p.it), c.it);
        EXPECT_EQ(std::string(p.adapter), c.adapter);
        // The tool file stays in the common folder for both locations, so its path is split and
        // the folder compared with that of commonIt: 10 characters are cut from one and 12 from
        // the other. A path shorter than the name makes the second substr throw, which also fails
        // the test.
        std::string tool = p.itTool;
        EXPECT_EQ(tool.substr(0, tool.size() - std::strlen("ITTool.ini")),
                  commonIt.substr(0, commonIt.size() - std::strlen("ItSttngs.ini")));
        EXPECT_EQ(tool.substr(tool.size() - std::strlen("ITTool.ini")), "ITTool.ini");

        UserSettingsPeek embedded(TolvarSettingsTestAccess::UserSettings(s));
        EXPECT_EQ(embedded.Dest(), m_strUser);
        EXPECT_EQ(embedded.Source(), m_strMaster);
        EXPECT_EQ(embedded.Handle(), 7u);
        EXPECT_EQ(embedded.Once(), TRUE);
        EXPECT_EQ(TolvarSettingsTestAccess::TraceHandle(s), 7u);
        EXPECT_EQ(TolvarSettingsTestAccess::TraceOnce(s), TRUE);
    }
    // The comparisons above lean on the fixture's own m_strIt, so its folders are checked here on
    // their own.
    EXPECT_NE(commonIt.find("Tolvar" + kSep + "Wireless" + kSep + "Settings" + kSep + "ItSttngs.ini"),
              std::string::npos);
}

TEST_F(PathsTest, FoldersAreJoinedAsTheyStand) {
    Install();
    // A bin folder ending in the separator keeps it: two before the file.
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "BinDir", m_strBin + kSep));
    // An installation folder without its separator is joined without one.
    std::string bare = m_strInstall.substr(0, m_strInstall.size() - 1);
    // With the last character gone, the expected IT path runs the two names together: a folder
    // ending in "x" gives "xIT Admin".
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "InstallDir", bare));
    CTolvarSettings s(IT_SETTING_LOC_IT_ADMIN);
    TsStorePaths p = PathsOf(s);
    EXPECT_EQ(std::string(p.master), m_strBin + kSep + kSep + "Settings.ini");
    EXPECT_EQ(std::string(p.it), bare + "IT Admin" + kSep + "ItSttngs.ini");
}

TEST_F(PathsTest, WithoutAnInstallationFolderNoPathAndNoFile) {
    const std::string key = "Software\\Tolvar\\Wireless";
    struct Case {
        const char* label;
        std::string binDir;      // empty: not recorded
        std::string installDir;  // empty: not recorded
    };
#if defined(_WIN32)
    const std::string driveRoot = "C:\\";
#else
    const std::string driveRoot = "/";
#endif
    const Case cases[] = {
        {"no installation recorded", "", ""},
        {"values longer than 259 bytes", m_strBin + kSep + std::string(300, 'b'),
         m_strInstall + std::string(300, 'i') + kSep},
        {"relative folders", "bin", "install" + kSep},
        {"the root of the drive", driveRoot, driveRoot},
    };
    // Run from a folder of the sandbox, so a relative path would show there.
    const fs::path before = fs::current_path();
    const std::string cwd = Path("cwd");
    ASSERT_TRUE(TsTestMakeDirs(cwd));
    fs::current_path(cwd);
    // The root may hold such files before the test starts, so their presence is noted now and
    // compared later instead of demanding that they are absent.
    const fs::path top = fs::current_path().root_path();
    const bool topHadMaster = fs::exists(top / "Settings.ini");
    const bool topHadAdapters = fs::exists(top / "AutoImport");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the previous case recorded; otherwise an empty entry in the table would
        // still find the old folder.
        TsTestRegDeleteTree("Software\\Tolvar");
        if (!c.binDir.empty()) {
            ASSERT_TRUE(TsTestRegSetString(key, "BinDir", c.binDir));
        }
        if (!c.installDir.empty()) {
            ASSERT_TRUE(TsTestRegSetString(key, "InstallDir", c.installDir));
        }
        // Paths are settled at construction, so both objects are built after the registry values
        // are in place.
        CTolvarSettings s;
        CTolvarSettings admin(IT_SETTING_LOC_IT_ADMIN);
        // Under Wine the per-user file lies in the prefix, where an earlier
        // test program may have left one.
        std::remove(PathsOf(s).user);
        EXPECT_STREQ(PathsOf(s).master, "");
        EXPECT_STREQ(PathsOf(s).adapter, "");
        EXPECT_STREQ(PathsOf(admin).it, "");
        EXPECT_STREQ(PathsOf(admin).adapter, "");
        // The operations answer their failure codes and write nowhere.
        int flag = -1;
        unsigned long number = 0;
        char text[32] = "";
        // The codes differ by operation: these reads answer invalid data, while writes, and the
        // credentials read at the IT location, answer invalid parameter.
        EXPECT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag), ERROR_INVALID_DATA);
        EXPECT_EQ(s.GetSetting(SETTING_EXPORT_PATH, text, sizeof text), ERROR_INVALID_DATA);
        EXPECT_EQ(s.SetSetting(SETTING_HIDE_TRAY_ICON, 1), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(s.GetSetting(SETTING_POWER_MODE, &number), ERROR_INVALID_DATA);
        // The ul suffix picks the unsigned long overload; a plain 3 would go to the int one.
        EXPECT_EQ(s.SetSetting(SETTING_POWER_MODE, 3ul), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(admin.GetSetting(SETTING_CACHE_CREDENTIALS, &flag), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(admin.SetSetting(SETTING_CACHE_CREDENTIALS, 1), ERROR_INVALID_PARAMETER);
        // A path joined from an empty or relative folder would land here, and one joined from the
        // drive root would show in the checks after it.
        EXPECT_EQ(TsTestFolderEntries(cwd), std::vector<std::string>{});
        EXPECT_EQ(fs::exists(top / "Settings.ini"), topHadMaster);
        EXPECT_EQ(fs::exists(top / "AutoImport"), topHadAdapters);
        EXPECT_FALSE(fs::exists(top / "IT Admin"));
    }
    // The current folder belongs to the whole process, so later tests would otherwise start inside
    // this sandbox.
    fs::current_path(before);
}

#if !defined(_WIN32)
TEST_F(PathsTest, ADamagedHiveGivesNoMasterPath) {
    // Cut in the middle of the BinDir line, as a full disk or a crash of a
    // foreign editor leaves it.
    ASSERT_TRUE(TsTestMakeDirs(m_strRoot + "/machine/var/lib/tolvar"));
    // The BinDir value has no closing quote, so "/op" is a fragment that must be neither used as a
    // folder nor created.
    ASSERT_TRUE(TsTestWriteFile(m_strRoot + "/machine/var/lib/tolvar/HKLM.reg",
                                "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless]\n\"BinDir\"=\"/op"));
    CTolvarSettings s;
    EXPECT_STREQ(PathsOf(s).master, "");
    EXPECT_STREQ(PathsOf(s).adapter, "");
    int flag = -1;
    EXPECT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag), ERROR_INVALID_DATA);
    EXPECT_FALSE(fs::exists("/op"));
}
#endif

// The name is 255 bytes whatever the length of m_strBin: with 40 bytes there, a separator and 214
// letters follow. Adding a separator and the 12 bytes of "Settings.ini" makes 268, past the 259
// bytes named in the test above.
TEST_F(PathsTest, APathThatWouldNotFitItsFieldIsRefusedNotCut) {
    Install();
    // The folder itself fits its field; with the file name it would not.
    std::string longBin = m_strBin + kSep + std::string(255 - m_strBin.size() - 1, 'b');
    ASSERT_EQ(longBin.size(), 255u);
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "BinDir", longBin));
    char read[300];
    CTolvarSettings s;
    // Reading the folder back whole shows that the value itself was accepted, so the empty master
    // path comes from the join.
    ASSERT_EQ(s.GetSetting(SETTING_BIN_DIR, read, sizeof read), ERROR_SUCCESS);
    EXPECT_EQ(std::string(read), longBin);
    EXPECT_STREQ(PathsOf(s).master, "");
}

TEST_F(PathsTest, AssignmentCopiesEveryField) {
    Install();
    CTolvarSettings admin(IT_SETTING_LOC_IT_ADMIN, 42, TRUE);
    // Built with the defaults, so the location and handle found later must have come through the
    // assignment.
    CTolvarSettings copy;
    copy = admin;
    TsStorePaths a = PathsOf(admin);
    TsStorePaths b = PathsOf(copy);
    // Compares the raw bytes of the whole structure, including whatever follows the terminator in
    // each field.
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    EXPECT_EQ(TolvarSettingsTestAccess::Location(copy), IT_SETTING_LOC_IT_ADMIN);
    EXPECT_EQ(TolvarSettingsTestAccess::TraceHandle(copy), 42u);
    UserSettingsPeek embedded(TolvarSettingsTestAccess::UserSettings(copy));
    EXPECT_EQ(embedded.Dest(), m_strUser);
    EXPECT_EQ(embedded.Source(), m_strMaster);
    EXPECT_EQ(embedded.Handle(), 42u);

    // The copy behaves as the original: a write through it is not broadcast.
    ASSERT_TRUE(TsTestMakeDirs(m_strBin + kSep + "Settings"));
    // The stored 0 makes the write of 1 a real change, so a missing broadcast cannot be put down
    // to an unchanged value.
    ASSERT_TRUE(TsTestWriteFile(m_strUser, Ini("[KDA]\nHideTrayIcon=0")));
    BroadcastRecorder rec;
    // Success is checked as well, since a failed write would also leave the recorder empty.
    EXPECT_EQ(copy.SetSetting(SETTING_HIDE_TRAY_ICON, 1), ERROR_SUCCESS);
    EXPECT_TRUE(rec.Take().empty());
}
