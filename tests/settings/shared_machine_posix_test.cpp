// The settings object on a machine several people share: one user's two
// programs writing at once while another user holds every lock they can
// reach, and a lock that cannot be taken.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "posix_root.h"
#include "registry.h"
#include "settings/catalogue.h"
#include "settings/settings_fixture.h"
#include "support/process.h"
#include "support/unix_users.h"

namespace {

// The per-user flags, split between two writers by position.
std::vector<TOLVAR_SETTING> OwnFlags(int writer) {
    std::vector<TOLVAR_SETTING> flags;
    size_t count = 0;
    const TsCatalogueEntry* all = TsCatalogueEntries(&count);
    int position = 0;
    for (size_t i = 0; i < count; ++i) {
        if (all[i].store != TS_STORE_USER || all[i].kind != SETTING_TYPE_BOOL) continue;
        if (position++ % 2 == writer) flags.push_back(all[i].id);
    }
    return flags;
}

// Flips its own flags one write at a time and reads all of them back after
// each write; an update the other writer's write undid shows as a flag that
// does not hold what this writer last wrote. args: writer (0 or 1), writes.
// Exit status: the number of lost updates (at most 100), or 101 and more
// for a failed call.
TS_CHILD(flag_flipper) {
    if (args.size() != 2) return 102;
    const std::vector<TOLVAR_SETTING> own = OwnFlags(std::atoi(args[0].c_str()));
    const int writes = std::atoi(args[1].c_str());
    CTolvarSettings s;
    std::vector<int> expected(own.size(), 0);
    for (size_t i = 0; i < own.size(); ++i) {
        if (s.GetSetting(own[i], &expected[i]) != ERROR_SUCCESS) return 103;
    }
    int lost = 0;
    for (int w = 0; w < writes; ++w) {
        const size_t i = static_cast<size_t>(w) % own.size();
        expected[i] = 1 - expected[i];
        if (s.SetSetting(own[i], expected[i]) != ERROR_SUCCESS) return 104;
        for (size_t k = 0; k < own.size(); ++k) {
            int value = -1;
            if (s.GetSetting(own[k], &value) != ERROR_SUCCESS) return 105;
            if (value != expected[k]) {
                ++lost;
                expected[k] = value;
            }
        }
    }
    return lost > 100 ? 100 : lost;
}

class SharedMachineSettingsTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Install(false);
    }
};

}  // namespace

TEST_F(SharedMachineSettingsTest, TwoWritersOfOneUserLoseNothingWhileAnotherUserHoldsEveryLockHeCan) {
    TS_TEST_REQUIRE_ROOT();
    {
        CTolvarSettings s;  // root's first read builds the master file
        int flag = -1;
        ASSERT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag));
    }
    TsTestUser alice, bob;
    std::string why;
    ASSERT_TRUE(alice.Create(&why)) << why;
    ASSERT_TRUE(bob.Create(&why)) << why;
    const std::string aliceHome = Path("alice");
    ASSERT_TRUE(alice.MakeFolder(aliceHome, 0700));
    const TsTestEnv aliceEnv = alice.Environment(aliceHome);
    const TsTestEnv bobEnv = bob.Environment(Path("bob"));
    const std::string lockFolder = TsLockFolderPath();

    // Bob holds the shared folder's old lock name, and would hold Alice's
    // lock and the hive's lock if he could open them.
    // Alice's first read alone: two first reads at once race on making her
    // folders, which is not what this test is about.
    EXPECT_EQ(0, TsTestRunAs(&alice, {TsTestSelfExe(), "--ts-child=flag_flipper", "0", "0"}, aliceEnv, root_).code);
    std::vector<TsTestUserProcess> holders(3);
    const std::string targets[] = {lockFolder + "/QUENZA_SETTINGS_LOCK",
                                   aliceHome + "/.config/Tolvar/Locks/QUENZA_SETTINGS_LOCK", TsHivePath() + ".lock"};
    for (size_t i = 0; i < holders.size(); ++i) {
        ASSERT_TRUE(holders[i].Start(&bob, {"flock", "-o", "-x", targets[i], "sleep", "600"}, bobEnv));
    }
    std::vector<TsTestUserProcess> writers(2);
    for (int w = 0; w < 2; ++w) {
        ASSERT_TRUE(
            writers[w].Start(&alice, {TsTestSelfExe(), "--ts-child=flag_flipper", std::to_string(w), "150"}, aliceEnv));
    }
    for (int w = 0; w < 2; ++w) {
        SCOPED_TRACE("writer " + std::to_string(w));
        EXPECT_EQ(0, writers[w].Wait(120000)) << "lost updates (or 101+: a failed call, -1: a hang)";
    }
    EXPECT_TRUE(holders[0].Running()) << "Bob could not hold his own file";
    EXPECT_FALSE(holders[1].Running()) << "Bob opened Alice's lock";
    EXPECT_FALSE(holders[2].Running()) << "Bob opened the hive's lock";
}

TEST_F(SharedMachineSettingsTest, ALockThatCannotBeTakenIsReportedOnceAndTheOperationGoesOn) {
    // Root's lock folder replaced by a link: refused, not followed.
    const std::string folder = TsMachinePath("/run/tolvar");
    ASSERT_TRUE(TsTestMakeDirs(Path("elsewhere")));
    ASSERT_TRUE(TsTestMakeDirs(TsMachinePath("/run")));
    ASSERT_EQ(0, symlink(Path("elsewhere").c_str(), folder.c_str()));
    {
        CTolvarSettings ok;  // a hold that works first, so the spell starts here
        unlink(folder.c_str());
        int flag = -1;
        ASSERT_EQ(ERROR_SUCCESS, ok.GetSetting(SETTING_HIDE_TRAY_ICON, &flag));
        TsTestRemoveTree(folder);
        ASSERT_EQ(0, symlink(Path("elsewhere").c_str(), folder.c_str()));
    }
    TraceRecorder traces;
    CTolvarSettings s;
    EXPECT_EQ(ERROR_SUCCESS, s.SetSetting(SETTING_LAUNCH_HIGH_TIME, 5ul));
    unsigned long value = 0;
    EXPECT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_LAUNCH_HIGH_TIME, &value));
    EXPECT_EQ(5ul, value);
    std::vector<RecordedTrace> reports = traces.Take();
    ASSERT_EQ(1u, reports.size());
    EXPECT_NE(std::string::npos, reports[0].text.find("Settings lock QUENZA_SETTINGS_LOCK could not be taken"))
        << reports[0].text;
    EXPECT_NE(std::string::npos, reports[0].text.find(folder)) << reports[0].text;
    EXPECT_FALSE(TsTestFileExists(Path("elsewhere/QUENZA_SETTINGS_LOCK")));

    // Once the lock can be taken again, a new failure is a new report.
    unlink(folder.c_str());
    EXPECT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_LAUNCH_HIGH_TIME, &value));
    TsTestRemoveTree(folder);
    ASSERT_EQ(0, symlink(Path("elsewhere").c_str(), folder.c_str()));
    EXPECT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_LAUNCH_HIGH_TIME, &value));
    EXPECT_EQ(1u, traces.Take().size());
}

TEST_F(SharedMachineSettingsTest, RootDoesNotTakeItsFoldersFromAMachineRootAUserMade) {
    TS_TEST_REQUIRE_ROOT();
    TsTestUser alice;
    std::string why;
    ASSERT_TRUE(alice.Create(&why)) << why;
    // Alice's tree names a folder of root's as the bin folder.
    const std::string rootsFolder = Path("roots-folder");
    ASSERT_TRUE(TsTestMakeDirs(rootsFolder));
    const std::string evil = Path("alices-root");
    ASSERT_TRUE(TsTestMakeDirs(evil + "/var/lib/tolvar"));
    ASSERT_TRUE(TsTestWriteFile(evil + "/var/lib/tolvar/HKLM.reg",
                                "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvar\\Wireless]\n\"BinDir\"=\"" +
                                    rootsFolder + "\"\n\"InstallDir\"=\"" + rootsFolder + "/\"\n"));
    for (const char* entry : {"", "/var", "/var/lib", "/var/lib/tolvar", "/var/lib/tolvar/HKLM.reg"}) {
        ASSERT_TRUE(alice.Own(evil + entry));
    }
    setenv("TOLVAR_ROOT", evil.c_str(), 1);
    {
        CTolvarSettings s;
        int flag = -1;
        s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag);
        s.SetSetting(SETTING_HIDE_TRAY_ICON, 1);
        EXPECT_EQ(std::string(), PathsOf(s).master) << "the bin folder was read from Alice's hive";
    }
    EXPECT_EQ(ERROR_ACCESS_DENIED, CRegApi().OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolvar\\Wireless", KEY_ALL_ACCESS));
    EXPECT_FALSE(TsTestFileExists(rootsFolder + "/Settings.ini"));
    EXPECT_FALSE(TsTestFileExists(rootsFolder + "/Settings"));
}
