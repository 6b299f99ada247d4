// The five store paths the object settles at construction, for both
// locations, and copying.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pathsep.h"
#include "settings/settings_fixture.h"

namespace {
const std::string kSep = TS_PATH_SEP_STR;
}

class PathsTest : public SettingsTest {};

TEST_F(PathsTest, DefaultAndItAdminLocations) {
    Install();
    struct Case {
        int location;
        std::string it;
        std::string adapter;
    };
    const std::string commonIt = it_;
    const Case cases[] = {
        {IT_SETTING_LOC_DEFAULT, commonIt, install_ + "AutoImport" + kSep + "AdSttngs.ini"},
        {IT_SETTING_LOC_IT_ADMIN, install_ + "IT Admin" + kSep + "ItSttngs.ini",
         install_ + "IT Admin" + kSep + "AdSttngs.ini"},
        // Every location but IT administration behaves as the default.
        {2, commonIt, install_ + "AutoImport" + kSep + "AdSttngs.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        CTolvarSettings s(static_cast<IT_SETTING_LOC>(c.location), 7, TRUE);
        TsStorePaths p = PathsOf(s);
        EXPECT_EQ(std::string(p.master), master_);
        EXPECT_EQ(std::string(p.user), user_);
        EXPECT_EQ(std::string(p.it), c.it);
        EXPECT_EQ(std::string(p.adapter), c.adapter);
        std::string tool = p.itTool;
        EXPECT_EQ(tool.substr(0, tool.size() - std::strlen("ITTool.ini")),
                  commonIt.substr(0, commonIt.size() - std::strlen("ItSttngs.ini")));
        EXPECT_EQ(tool.substr(tool.size() - std::strlen("ITTool.ini")), "ITTool.ini");

        UserSettingsPeek embedded(TolvarSettingsTestAccess::UserSettings(s));
        EXPECT_EQ(embedded.Dest(), user_);
        EXPECT_EQ(embedded.Source(), master_);
        EXPECT_EQ(embedded.Handle(), 7u);
        EXPECT_EQ(embedded.Once(), TRUE);
        EXPECT_EQ(TolvarSettingsTestAccess::TraceHandle(s), 7u);
        EXPECT_EQ(TolvarSettingsTestAccess::TraceOnce(s), TRUE);
    }
    EXPECT_NE(commonIt.find("Tolvar" + kSep + "Wireless" + kSep + "Settings" + kSep + "ItSttngs.ini"),
              std::string::npos);
}

TEST_F(PathsTest, FoldersAreJoinedAsTheyStand) {
    Install();
    // A bin folder ending in the separator keeps it: two before the file.
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "BinDir", bin_ + kSep));
    // An installation folder without its separator is joined without one.
    std::string bare = install_.substr(0, install_.size() - 1);
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "InstallDir", bare));
    CTolvarSettings s(IT_SETTING_LOC_IT_ADMIN);
    TsStorePaths p = PathsOf(s);
    EXPECT_EQ(std::string(p.master), bin_ + kSep + kSep + "Settings.ini");
    EXPECT_EQ(std::string(p.it), bare + "IT Admin" + kSep + "ItSttngs.ini");
}

TEST_F(PathsTest, WithoutTheSuiteKeyConstructionStillSucceeds) {
    CTolvarSettings s;
    TsStorePaths p = PathsOf(s);
    EXPECT_EQ(std::string(p.master), kSep + "Settings.ini");
    EXPECT_EQ(std::string(p.adapter), "AutoImport" + kSep + "AdSttngs.ini");
    CTolvarSettings admin(IT_SETTING_LOC_IT_ADMIN);
    EXPECT_EQ(std::string(PathsOf(admin).it), "IT Admin" + kSep + "ItSttngs.ini");
}

TEST_F(PathsTest, APathThatWouldNotFitItsFieldIsRefusedNotCut) {
    Install();
    // The folder itself fits its field; with the file name it would not.
    std::string longBin = bin_ + kSep + std::string(255 - bin_.size() - 1, 'b');
    ASSERT_EQ(longBin.size(), 255u);
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "BinDir", longBin));
    char read[300];
    CTolvarSettings s;
    ASSERT_EQ(s.GetSetting(SETTING_BIN_DIR, read, sizeof read), ERROR_SUCCESS);
    EXPECT_EQ(std::string(read), longBin);
    EXPECT_STREQ(PathsOf(s).master, "");
}

TEST_F(PathsTest, AssignmentCopiesEveryField) {
    Install();
    CTolvarSettings admin(IT_SETTING_LOC_IT_ADMIN, 42, TRUE);
    CTolvarSettings copy;
    copy = admin;
    TsStorePaths a = PathsOf(admin);
    TsStorePaths b = PathsOf(copy);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    EXPECT_EQ(TolvarSettingsTestAccess::Location(copy), IT_SETTING_LOC_IT_ADMIN);
    EXPECT_EQ(TolvarSettingsTestAccess::TraceHandle(copy), 42u);
    UserSettingsPeek embedded(TolvarSettingsTestAccess::UserSettings(copy));
    EXPECT_EQ(embedded.Dest(), user_);
    EXPECT_EQ(embedded.Source(), master_);
    EXPECT_EQ(embedded.Handle(), 42u);

    // The copy behaves as the original: a write through it is not broadcast.
    ASSERT_TRUE(TsTestMakeDirs(bin_ + kSep + "Settings"));
    BroadcastRecorder rec;
    EXPECT_EQ(copy.SetSetting(SETTING_HIDE_TRAY_ICON, 1), ERROR_SUCCESS);
    EXPECT_TRUE(rec.Take().empty());
}
