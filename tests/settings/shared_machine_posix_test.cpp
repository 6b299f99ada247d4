// The settings object on a machine several people share: one user's two
// programs writing at once while another user holds every lock they can
// reach, and a lock that cannot be taken.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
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

// Counts one number setting up under a CSettingsLock hold, so that each
// increment is a read and a write no other writer may come between. Its first
// read (a hold) settles whatever the lock depends on before it says it is
// ready; then it waits for the go file. args: setting, increments, ready
// file, go file, and "reset" to set the counter to 0 first. Exit status 0
// when every increment was acknowledged, 101 and more for a failed call.
TS_CHILD(locked_counter) {
    if (args.size() != 5) return 102;
    const TOLVAR_SETTING id = static_cast<TOLVAR_SETTING>(std::atol(args[0].c_str()));
    const int increments = std::atoi(args[1].c_str());
    CTolvarSettings s;
    unsigned long value = 0;
    if (s.GetSetting(id, &value) != ERROR_SUCCESS) return 103;
    if (args[4] == "reset" && s.SetSetting(id, 0ul) != ERROR_SUCCESS) return 104;
    if (!TsTestWriteFile(args[2], "ready")) return 105;
    if (!TsTestWaitForFile(args[3])) return 106;
    for (int i = 0; i < increments; ++i) {
        CSettingsLock lock;
        if (s.GetSetting(id, &value) != ERROR_SUCCESS) return 107;
        if (s.SetSetting(id, value + 1) != ERROR_SUCCESS) return 108;
    }
    return 0;
}

// Writes the setting's value as read into the file named. args: setting, file.
TS_CHILD(print_number) {
    if (args.size() != 2) return 102;
    CTolvarSettings s;
    unsigned long value = 0;
    if (s.GetSetting(static_cast<TOLVAR_SETTING>(std::atol(args[0].c_str())), &value) != ERROR_SUCCESS) return 103;
    return TsTestWriteFile(args[1], std::to_string(value)) ? 0 : 104;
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
    const std::string bobHome = Path("bob");
    ASSERT_TRUE(bob.MakeFolder(bobHome, 0700));
    const TsTestEnv bobEnv = bob.Environment(bobHome);

    // Alice's first read alone: two first reads at once race on making her
    // folders, which is not what this test is about.
    EXPECT_EQ(0, TsTestRunAs(&alice, {TsTestSelfExe(), "--ts-child=flag_flipper", "0", "0"}, aliceEnv, m_strRoot).code);
    // Bob holds a lock of the same name in a folder of his own, and would
    // hold the locks beside Alice's store, beside root's stores and the
    // hive's if he could open them.
    const std::string name = "/QUENZA_SETTINGS_LOCK";
    const std::string targets[] = {bobHome + name, aliceHome + "/.config/Tolvar/Wireless/Settings" + name,
                                   m_strBin + name, m_strIt.substr(0, m_strIt.rfind('/')) + name,
                                   TsHivePath() + ".lock"};
    std::vector<TsTestUserProcess> holders(sizeof targets / sizeof targets[0]);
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
    for (size_t i = 1; i < holders.size(); ++i) EXPECT_FALSE(holders[i].Running()) << "Bob opened " << targets[i];
    EXPECT_TRUE(TsTestFileExists(targets[1])) << "Alice's writes took no lock beside her store";
}

// Two programs of one account that write one store take one lock, whatever
// their environment and whenever they started: each case is two writers,
// started so that anything the lock could depend on differs between them,
// counting one setting up together under grouped holds.
TEST_F(SharedMachineSettingsTest, NoAcknowledgedUpdateIsLostWhateverTheWritersEnvironmentOrStart) {
    TS_TEST_REQUIRE_ROOT();
    {
        CTolvarSettings s;  // root's first read builds the master file
        int flag = -1;
        ASSERT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag));
    }
    const std::string machine = TsMachinePath("");
    const std::string signals = Path("signals");
    ASSERT_TRUE(TsTestMakeDirs(signals));
    ASSERT_EQ(0, chmod(signals.c_str(), 01777));
    const int kIncrements = 150;

    enum Who { WHO_USER, WHO_ROOT, WHO_SERVICE };
    struct Case {
        const char* name;
        Who who;
        // Run before the first writer starts, between the first writer's
        // first hold and the second writer's start, and on each writer's
        // environment (0 first, 1 second).
        std::function<void(const TsTestUser* user)> prepare;
        std::function<void(const TsTestUser* user)> between;
        std::function<TsTestEnv(const TsTestUser* user, int writer, TsTestEnv env)> env;
    };
    const auto none = [](const TsTestUser*) {};
    const auto same = [](const TsTestUser*, int, TsTestEnv env) { return env; };
    TsTestUser bob;
    std::string why;
    ASSERT_TRUE(bob.Create(&why)) << why;
    const Case cases[] = {
        {"a program started before the login made run/user/<uid>, one after", WHO_USER, none,
         [&](const TsTestUser* u) {
             ASSERT_TRUE(u->MakeFolder(machine + "/run/user/" + std::to_string(u->Uid()), 0700));
         },
         same},
        {"root: a service started before run/user/0 existed, a login shell after", WHO_ROOT, none,
         [&](const TsTestUser*) {
             ASSERT_TRUE(TsTestMakeDirs(machine + "/run/user/0"));
             ASSERT_EQ(0, chmod((machine + "/run/user/0").c_str(), 0700));
         },
         same},
        {"XDG_RUNTIME_DIR set to a private folder in one, unset in the other", WHO_USER,
         [&](const TsTestUser* u) { ASSERT_TRUE(u->MakeFolder(machine + "/run/private-" + u->Name(), 0700)); }, none,
         [&](const TsTestUser* u, int writer, TsTestEnv env) {
             const std::string runtime = machine + "/run/private-" + u->Name();
             return writer == 0 ? TsTestEnvSet(env, "XDG_RUNTIME_DIR", runtime.c_str()) : env;
         }},
        {"a service account without a home whose sticky lock name another user took first", WHO_SERVICE,
         [&](const TsTestUser* u) {
             // The installation keeps per-user data in the bin folder, and
             // the service's folder there is its own.
             ASSERT_TRUE(TsTestRegSetDword("SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration", "FeatureSet1", 0x8000ul));
             ASSERT_TRUE(u->MakeFolder(m_strBin + "/Settings", 0700));
             const std::string sticky = machine + "/run/lock";
             ASSERT_TRUE(TsTestMakeDirs(sticky));
             ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
             TsTestRunResult plant =
                 TsTestRunAs(&bob, {"mkdir", "-m", "700", sticky + "/tolvar-" + std::to_string(u->Uid())},
                             bob.Environment(Path("bob")), m_strRoot);
             ASSERT_EQ(0, plant.code) << plant.err;
         },
         none,
         [](const TsTestUser*, int, TsTestEnv env) {
             return TsTestEnvSet(TsTestEnvSet(env, "HOME", "/nonexistent"), "XDG_CONFIG_HOME", nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsTestUser user;
        TsTestEnv env;
        if (c.who == WHO_ROOT) {
            env = {"HOME=" + Path("roothome"), "XDG_CONFIG_HOME=" + Path("roothome/.config"), "TOLVAR_ROOT=" + machine,
                   "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        } else {
            ASSERT_TRUE(user.Create(&why)) << why;
            const std::string home = Path("home-" + user.Name());
            ASSERT_TRUE(user.MakeFolder(home, 0700));
            env = user.Environment(home);
        }
        const TsTestUser* who = c.who == WHO_ROOT ? nullptr : &user;
        const TOLVAR_SETTING counter = c.who == WHO_ROOT ? SETTING_1X_AUTH_TYPE : SETTING_LAUNCH_HIGH_TIME;
        const std::string id = std::to_string(static_cast<long>(counter));
        const std::string go = signals + "/go-" + std::to_string(&c - cases);
        c.prepare(who);
        std::vector<TsTestUserProcess> writers(2);
        for (int w = 0; w < 2; ++w) {
            const std::string ready = go + "-ready" + std::to_string(w);
            ASSERT_TRUE(writers[w].Start(who,
                                         {TsTestSelfExe(), "--ts-child=locked_counter", id, std::to_string(kIncrements),
                                          ready, go, w == 0 ? "reset" : "keep"},
                                         c.env(who, w, env)));
            ASSERT_TRUE(TsTestWaitForFile(ready));
            if (w == 0) c.between(who);
        }
        ASSERT_TRUE(TsTestWriteFile(go, "go"));
        for (int w = 0; w < 2; ++w) EXPECT_EQ(0, writers[w].Wait(120000)) << "writer " << w << " (101+: a failed call)";
        const std::string result = go + "-result";
        TsTestUserProcess reader;
        ASSERT_TRUE(reader.Start(who, {TsTestSelfExe(), "--ts-child=print_number", id, result}, c.env(who, 1, env)));
        ASSERT_EQ(0, reader.Wait(60000));
        const int final = std::atoi(TsTestReadFile(result).c_str());
        EXPECT_EQ(2 * kIncrements, final)
            << 2 * kIncrements - final << " of " << 2 * kIncrements << " acknowledged updates lost";
        // The next case's user may be given this one's uid.
        TsTestRemoveTree(machine + "/run/user");
    }
    ASSERT_TRUE(TsTestRegSetDword("SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration", "FeatureSet1", 0ul));
}

// A write whose store's lock cannot be taken writes nothing and answers as a
// failed write; a read goes on; the trace tells once per spell.
TEST_F(SharedMachineSettingsTest, AWriteWhoseLockCannotBeTakenFailsAndWritesNothingWhileAReadGoesOn) {
    struct Case {
        const char* name;
        bool needsRoot;
        bool lockFails;  // the lock itself is refused (not the folder)
        int (*plant)(const std::string& lock, const std::string& folder, const std::string& elsewhere);
    };
    const Case cases[] = {
        {"a FIFO in the lock's place", false, true,
         [](const std::string& lock, const std::string&, const std::string&) { return mkfifo(lock.c_str(), 0600); }},
        {"a link in the lock's place", false, true,
         [](const std::string& lock, const std::string&, const std::string& elsewhere) {
             return symlink(elsewhere.c_str(), lock.c_str());
         }},
        {"a folder in the lock's place", false, true,
         [](const std::string& lock, const std::string&, const std::string&) { return mkdir(lock.c_str(), 0700); }},
        {"another user's file in the lock's place", true, true,
         [](const std::string& lock, const std::string&, const std::string&) {
             const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             if (fd < 0) return -1;
             close(fd);
             return chown(lock.c_str(), 65534, 65534);
         }},
        {"a store folder others can write", false, false,
         [](const std::string&, const std::string& folder, const std::string&) { return chmod(folder.c_str(), 0777); }},
    };
    CTolvarSettings s;
    const std::string store = PathsOf(s).user;
    const std::string folder = store.substr(0, store.rfind('/'));
    const std::string lock = folder + "/QUENZA_SETTINGS_LOCK";
    const std::string elsewhere = Path("elsewhere");
    ASSERT_TRUE(TsTestWriteFile(elsewhere, "keep"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !TsTestIsRoot()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": needs root to make another user's file\n";
            continue;
        }
        ASSERT_EQ(ERROR_SUCCESS, s.SetSetting(SETTING_LAUNCH_HIGH_TIME, 5ul));
        ASSERT_TRUE(TsTestFileExists(lock)) << "no lock beside the store";
        const std::string before = TsTestReadFile(store);
        ASSERT_EQ(0, unlink(lock.c_str()));
        ASSERT_EQ(0, c.plant(lock, folder, elsewhere));

        TraceRecorder traces;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            EXPECT_EQ(ERROR_INVALID_PARAMETER, s.SetSetting(SETTING_LAUNCH_HIGH_TIME, 6ul));
            EXPECT_EQ(before, TsTestReadFile(store));
            unsigned long value = 0;
            EXPECT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_LAUNCH_HIGH_TIME, &value));
            EXPECT_EQ(5ul, value);
        }
        // One report of the lock for the spell, naming the place (a write
        // that fails on its own has its own report).
        std::vector<RecordedTrace> reports;
        for (const RecordedTrace& t : traces.Take()) {
            if (t.code == 0x80046222u) reports.push_back(t);
        }
        ASSERT_EQ(1u, reports.size());
        EXPECT_NE(std::string::npos, reports[0].text.find(c.lockFails ? lock : folder)) << reports[0].text;
        char why[512] = "";
        EXPECT_EQ(c.lockFails ? FALSE : TRUE, TsSettingsLockReady(why, sizeof why));
        if (c.lockFails) {
            EXPECT_NE(std::string::npos, std::string(why).find(lock)) << why;
        }
        EXPECT_EQ("keep", TsTestReadFile(elsewhere));

        // Once the way is clear the next write goes in, and takes its lock.
        TsTestRemoveTree(lock);
        ASSERT_EQ(0, chmod(folder.c_str(), 0700));
        EXPECT_EQ(ERROR_SUCCESS, s.SetSetting(SETTING_LAUNCH_HIGH_TIME, 7ul));
        EXPECT_TRUE(TsTestFileExists(lock));
    }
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
