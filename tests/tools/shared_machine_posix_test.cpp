// The tool as people on one machine run it: root installs into the sandbox,
// throwaway users use it, and none of them can stall, silence or redirect
// another's settings through a lock or a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/unix_users.h"
#include "tool_fixture.h"

namespace {

// Half a minute, in milliseconds, is far above the 1.8 seconds Bob's set is kept waiting below, so
// reaching this limit means a command is stuck and not just slow.
const int kNoHangMs = 30000;

class SharedMachineTest : public ToolTest {
protected:
    // The base class comes first because Path needs the sandbox, and the root check comes before
    // Install because making users and switching to them takes root.
    void SetUp() override {
        ToolTest::SetUp();
        TS_TEST_REQUIRE_ROOT();
        m_strMachine = Path("machine");
        Install();
        // Root's first read builds the master file the users copy.
        ASSERT_EQ(0, Run({"get", "HideTrayIcon"}).code);
    }

    // A new user with a 0700 home of its own in the sandbox.
    void MakeUser(TsTestUser* user) {
        std::string why;
        ASSERT_TRUE(user->Create(&why)) << why;
        ASSERT_TRUE(user->MakeFolder(Home(*user), 0700));
    }
    std::string Home(const TsTestUser& user) const { return Path("users/" + user.Name()); }
    TsTestEnv EnvOf(const TsTestUser& user) const { return user.Environment(Home(user)); }

    // Runs the tool with the sandbox as its last path argument and the common time limit. A null
    // user means root, and the environment is given separately, so a test can pair root with
    // Alice's HOME.
    TsTestRunResult ToolAs(const TsTestUser* user, const std::vector<std::string>& args, const TsTestEnv& env) {
        std::vector<std::string> argv{ToolPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return TsTestRunAs(user, argv, env, m_strRoot, kNoHangMs);
    }
    TsTestRunResult ToolAs(const TsTestUser& user, const std::vector<std::string>& args) {
        return ToolAs(&user, args, EnvOf(user));
    }
    // Root with its own sandbox environment.
    TsTestRunResult ToolAsRoot(const std::vector<std::string>& args) {
        // TOLVAR_ROOT is the tree ItLock and HiveLock look in, and both home variables stay inside
        // the sandbox, so root's commands touch the files the tests check and no real settings.
        TsTestEnv env{"HOME=" + Path("home"), "XDG_CONFIG_HOME=" + Path("home/.config"), "TOLVAR_ROOT=" + m_strMachine,
                      "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        return ToolAs(nullptr, args, env);
    }

    // The settings lock beside a user's store, and beside root's.
    std::string UserLock(const TsTestUser& user) const {
        return Home(user) + "/.config/Tolvar/Wireless/Settings/QUENZA_SETTINGS_LOCK";
    }
    std::string ItLock() const { return m_strMachine + "/var/lib/Tolvar/Wireless/Settings/QUENZA_SETTINGS_LOCK"; }
    std::string BinLock() const { return BinDir() + "/QUENZA_SETTINGS_LOCK"; }
    // The hive's lock is named after its own file with .lock added, while the settings locks share
    // one file name and differ only by folder.
    std::string HiveLock() const { return m_strMachine + "/var/lib/tolvar/HKLM.reg.lock"; }

    std::string m_strMachine;
};

// The defaults stand for a missing path. An owner of -1 and a mode of 0 match none of the values
// expected here, so a file that is absent cannot pass an owner or mode check.
struct Entry {
    uid_t uid = static_cast<uid_t>(-1);
    mode_t mode = 0;
    bool exists = false;
};
Entry StatOf(const std::string& path) {
    Entry e;
    struct stat st;
    // lstat describes a link itself and not its target, so a link planted in a file's place shows
    // up as a link's own owner and mode.
    if (lstat(path.c_str(), &st) == 0) {
        e.exists = true;
        e.uid = st.st_uid;
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
        // regular file's 0100600 becomes 0600.
        e.mode = st.st_mode & 07777;
    }
    return e;
}

}  // namespace

TEST_F(SharedMachineTest, EachStoresLockLiesBesideItAndOnlyThoseWhoWriteItCanHoldIt) {
    TsTestUser alice, bob;
    MakeUser(&alice);
    MakeUser(&bob);
    // A read is enough to create a user's lock; neither user has set anything when the owners and
    // modes are checked below.
    ASSERT_EQ(0, ToolAs(alice, {"get", "HideTrayIcon"}).code);
    ASSERT_EQ(0, ToolAs(bob, {"get", "HideTrayIcon"}).code);

    const std::string aliceLock = UserLock(alice);
    const std::string bobLock = UserLock(bob);
    struct Expect {
        std::string path;
        uid_t uid;
    };
    for (const Expect& e : {Expect{aliceLock, alice.Uid()}, Expect{bobLock, bob.Uid()}, Expect{ItLock(), 0},
                            Expect{BinLock(), 0}, Expect{HiveLock(), 0}}) {
        SCOPED_TRACE(e.path);
        Entry got = StatOf(e.path);
        ASSERT_TRUE(got.exists);
        EXPECT_EQ(e.uid, got.uid);
        EXPECT_EQ(0600u, got.mode);
    }

    // Bob can neither open nor hold anyone else's lock.
    for (const std::string& other : {aliceLock, ItLock(), BinLock(), HiveLock()}) {
        SCOPED_TRACE(other);
        // With -n flock gives up at once if the lock is held, so a failing exit code alone could
        // mean a busy lock. The text on stderr shows that Bob was denied the file itself.
        TsTestRunResult r = TsTestRunAs(&bob, {"flock", "-n", "-x", other, "true"}, EnvOf(bob), m_strRoot);
        EXPECT_NE(0, r.code);
        EXPECT_NE(std::string::npos, r.err.find("Permission denied")) << r.err;
    }

    // Bob holds his own lock, and the names earlier versions locked in the
    // shared lock folder, for as long as he likes; Alice and root are not
    // held up.
    TsTestUserProcess holdOwn, holdOld;
    // With -o the sleep does not inherit the lock's descriptor, so the flock process alone holds
    // the lock. Killing it later releases the lock at once, and it is also the name the tool
    // reports as the holder.
    ASSERT_TRUE(holdOwn.Start(&bob, {"flock", "-o", "-x", bobLock, "sleep", "600"}, EnvOf(bob)));
    ASSERT_TRUE(TsTestMakeDirs(m_strMachine + "/run/lock"));
    // World-writable with the sticky bit, as a shared lock folder usually is, so that Bob can
    // create his file in it.
    ASSERT_EQ(0, chmod((m_strMachine + "/run/lock").c_str(), 01777));
    ASSERT_TRUE(holdOld.Start(
        &bob, {"flock", "-o", "-x", m_strMachine + "/run/lock/QUENZA_SETTINGS_LOCK", "sleep", "600"}, EnvOf(bob)));
    // Gives both holders time to take their locks. The Running checks then catch one that ended
    // early, for example because it could not open its file.
    usleep(200 * 1000);
    ASSERT_TRUE(holdOwn.Running());
    ASSERT_TRUE(holdOld.Running());
    TsTestRunResult set = ToolAs(alice, {"set", "LaunchHighTime", "41"});
    EXPECT_EQ(0, set.code) << set.err;
    // Exit code 0 would also follow a wait that ended well, so the missing notice is what shows
    // Alice was not delayed.
    EXPECT_EQ(std::string::npos, set.err.find("waiting")) << set.err;
    TsTestRunResult get = ToolAs(alice, {"get", "LaunchHighTime"});
    EXPECT_EQ(0, get.code) << get.err;
    EXPECT_EQ("41\n", get.out);
    TsTestRunResult rootSet = ToolAsRoot({"set", "LaunchHighTime", "42"});
    EXPECT_EQ(0, rootSet.code) << rootSet.err;
    EXPECT_EQ("42\n", ToolAsRoot({"get", "LaunchHighTime"}).out);
    // Bob himself waits for his own holder, and is told who holds it.
    TsTestUserProcess bobSet;
    const std::string bobErr = Path("bob-set.err");
    // Started in the background because the test must look at it while it is blocked; its stderr
    // goes to a file that is read once it has ended.
    ASSERT_TRUE(bobSet.Start(&bob, {ToolPath(), "set", "LaunchHighTime", "43"}, EnvOf(bob), "", bobErr));
    // A set that ignored the lock would normally be finished well within 1.8 seconds, so one still
    // running is taken to be waiting.
    usleep(1800 * 1000);
    EXPECT_TRUE(bobSet.Running()) << "Bob's set did not wait for Bob's own lock holder";
    // Releasing the lock must be enough for the waiting set to finish with success. The message is
    // read only after Wait, when the process can add nothing more to it.
    holdOwn.Kill();
    EXPECT_EQ(0, bobSet.Wait(kNoHangMs));
    const std::string told = TsTestReadFile(bobErr);
    EXPECT_NE(std::string::npos, told.find("waiting for the settings lock " + bobLock + ", held by process ")) << told;
    EXPECT_NE(std::string::npos, told.find("(flock)")) << told;
}

// Whatever stands in the lock's place, nothing hangs: a write refuses and
// says why, the store stays as it was, and a read answers.
TEST_F(SharedMachineTest, AWriteWhoseLockCannotBeTakenFailsAndSaysWhyWhileReadsGoOn) {
    TsTestUser alice;
    MakeUser(&alice);
    ASSERT_EQ(0, ToolAs(alice, {"set", "LaunchHighTime", "7"}).code);
    const std::string lock = UserLock(alice);
    const std::string store = Home(alice) + "/.config/Tolvar/Wireless/Settings/Settings.ini";
    // The whole file is kept, not just the value, so that any change made by a refused write shows
    // in the comparisons below.
    const std::string before = TsTestReadFile(store);
    struct Plant {
        const char* name;
        const char* script;  // run by Alice with $P the path
    };
    // Each plant fails in its own way: opening a FIFO can block until another process opens the
    // other end, a folder cannot be opened for writing, and the link leads to a folder elsewhere
    // in Alice's home.
    const Plant plants[] = {
        {"FIFO", "mkfifo -m 600 \"$P\""},
        {"folder", "mkdir -m 700 \"$P\""},
        {"symlink", "mkdir -p -m 700 \"$HOME/mine\" && ln -s \"$HOME/mine\" \"$P\""},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        // Removing the path first clears the real lock in the first round and the previous plant
        // in later ones. Both paths reach the shell as variables, so they need no quoting inside
        // the script text.
        TsTestRunResult p = TsTestRunAs(&alice, {"sh", "-c", std::string("rm -rf \"$P\"; ") + plant.script},
                                        TsTestEnvSet(EnvOf(alice), "P", lock.c_str()), m_strRoot);
        ASSERT_EQ(0, p.code) << p.err;
        TsTestRunResult set = ToolAs(alice, {"set", "LaunchHighTime", "8"});
        EXPECT_EQ(1, set.code) << set.err;
        // The expected text stops right after the path, which leaves the reason that follows free
        // to differ between plants.
        EXPECT_NE(std::string::npos, set.err.find("the settings lock cannot be taken (" + lock)) << set.err;
        EXPECT_NE(std::string::npos, set.err.find("nothing was written")) << set.err;
        EXPECT_EQ(before, TsTestReadFile(store));
        // A stamp is a write like any other.
        TsTestRunResult stamp = ToolAs(alice, {"stamp", store});
        EXPECT_EQ(1, stamp.code) << stamp.err;
        EXPECT_NE(std::string::npos, stamp.err.find("not stamped: the settings lock cannot be taken (" + lock))
            << stamp.err;
        EXPECT_EQ(before, TsTestReadFile(store));
        // The answer must be the 7 stored before the loop. An 8 would mean that the refused set
        // had reached the store after all.
        TsTestRunResult get = ToolAs(alice, {"get", "LaunchHighTime"});
        EXPECT_EQ(0, get.code) << get.err;
        EXPECT_EQ("7\n", get.out);
    }
    // With the last plant gone the next set has to make a new lock and succeed, which shows that
    // the refusals left nothing behind that blocks later writes.
    TsTestRunResult clear = TsTestRunAs(&alice, {"rm", "-rf", lock}, EnvOf(alice), m_strRoot);
    ASSERT_EQ(0, clear.code) << clear.err;
    EXPECT_EQ(0, ToolAs(alice, {"set", "LaunchHighTime", "9"}).code);
    EXPECT_EQ("9\n", ToolAs(alice, {"get", "LaunchHighTime"}).out);
}

// The environment chooses no lock: a runtime folder of any kind, or none,
// leaves the lock beside the store.
TEST_F(SharedMachineTest, TheRuntimeFolderHasNoSayInWhereTheLockIs) {
    TsTestUser alice, bob;
    MakeUser(&alice);
    MakeUser(&bob);
    // The three folders differ in owner and mode: one is private but Bob's, one is Alice's but
    // readable by others, and one is Alice's and private.
    const std::string bobs = Path("bobs-runtime");
    ASSERT_TRUE(bob.MakeFolder(bobs, 0700));
    const std::string open = Path("alices-open-runtime");
    ASSERT_TRUE(alice.MakeFolder(open, 0755));
    const std::string own = Path("alices-runtime");
    ASSERT_TRUE(alice.MakeFolder(own, 0700));
    ASSERT_EQ(0, ToolAs(alice, {"get", "HideTrayIcon"}).code);
    for (const std::string& runtime : {bobs, open, own}) {
        SCOPED_TRACE(runtime);
        TsTestRunResult r = ToolAs(&alice, {"set", "LaunchHighTime", "9"},
                                   TsTestEnvSet(EnvOf(alice), "XDG_RUNTIME_DIR", runtime.c_str()));
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("lock")) << r.err;
        // The test itself runs as root, so it can look inside the 0700 folders of both users; a
        // missing entry here is really missing and not just hidden.
        EXPECT_FALSE(StatOf(runtime + "/QUENZA_SETTINGS_LOCK").exists);
        EXPECT_TRUE(StatOf(UserLock(alice)).exists);
    }
}

TEST_F(SharedMachineTest, RootWithAUsersEnvironmentNeverWritesThroughTheUsersLinks) {
    TsTestUser alice;
    MakeUser(&alice);
    ASSERT_EQ(0, ToolAs(alice, {"get", "HideTrayIcon"}).code);
    // Confirms that the tool itself names this path as Alice's file, so the link planted below
    // replaces the store it would really use.
    const std::string userFile = ToolAs(alice, {"--json", "paths"}).out;
    const std::string settings = Home(alice) + "/.config/Tolvar/Wireless/Settings/Settings.ini";
    ASSERT_NE(std::string::npos, userFile.find(settings)) << userFile;

    const std::string secret = Path("root-only");
    ASSERT_TRUE(TsTestWriteFile(secret, "root's own text\n"));
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    // Alice needs no access to the target to make a link to it. Only a process running as root
    // could then read or write root's text through her path.
    TsTestRunResult link = TsTestRunAs(&alice, {"ln", "-sf", secret, settings}, EnvOf(alice), m_strRoot);
    ASSERT_EQ(0, link.code) << link.err;

    // sudo -E: root, with Alice's HOME and XDG_CONFIG_HOME. Her folder is
    // not root's to read or write: both are refused, saying why.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", "HideTrayIcon", "1"}, std::vector<std::string>{"get", "HideTrayIcon"}}) {
        SCOPED_TRACE(args[0]);
        TsTestRunResult r = ToolAs(nullptr, args, EnvOf(alice));
        EXPECT_EQ(1, r.code);
        EXPECT_EQ("", r.out);
        EXPECT_NE(std::string::npos, r.err.find("refusing the per-user folder " + Home(alice) + "/.config: ")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("owned by " + alice.Name())) << r.err;
    }
    // Text, owner and mode are checked separately, since a write, a chown or a chmod that followed
    // the link would each change a different one.
    EXPECT_EQ("root's own text\n", TsTestReadFile(secret));
    Entry s = StatOf(secret);
    EXPECT_EQ(0u, s.uid);
    EXPECT_EQ(0600u, s.mode);

    // Alice's own link into her dotfiles keeps working for her.
    const std::string dotfiles = Home(alice) + "/dotfiles";
    // If there is no .orig file to copy, the script falls back to an empty Settings.ini. The final
    // ln -sf replaces the link to root's file with one to Alice's own.
    TsTestRunResult prep =
        TsTestRunAs(&alice,
                    {"sh", "-c",
                     "mkdir -p \"$D\" && cp \"$S.orig\" \"$D/Settings.ini\" 2>/dev/null ||"
                     " : > \"$D/Settings.ini\"; ln -sf \"$D/Settings.ini\" \"$S\""},
                    TsTestEnvSet(TsTestEnvSet(EnvOf(alice), "D", dotfiles.c_str()), "S", settings.c_str()), m_strRoot);
    ASSERT_EQ(0, prep.code) << prep.err;
    TsTestRunResult own = ToolAs(alice, {"set", "LaunchHighTime", "12"});
    EXPECT_EQ(0, own.code) << own.err;
    struct stat st;
    ASSERT_EQ(0, lstat(settings.c_str(), &st));
    // A save that renamed a new file over the path would turn the link into a regular file. Still
    // a link, with the new value in the target, means the write went through it.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(std::string::npos, TsTestReadFile(dotfiles + "/Settings.ini").find("LaunchHighTime=12"));
}

TEST_F(SharedMachineTest, RootRefusesAMachineRootPreparedByAUser) {
    TsTestUser alice;
    MakeUser(&alice);
    const std::string evil = Home(alice) + "/root";
    const std::string secret = Path("root-only");
    ASSERT_TRUE(TsTestWriteFile(secret, "root's own text\n"));
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    // The hive's place in the prepared tree is a link to root's file, so a tool that accepted this
    // tree would read or write the hive through it.
    TsTestRunResult prep = TsTestRunAs(
        &alice, {"sh", "-c", "mkdir -p \"$R/var/lib/tolvar\" && ln -s \"$S\" \"$R/var/lib/tolvar/HKLM.reg\""},
        TsTestEnvSet(TsTestEnvSet(EnvOf(alice), "R", evil.c_str()), "S", secret.c_str()), m_strRoot);
    ASSERT_EQ(0, prep.code) << prep.err;

    TsTestEnv env = TsTestEnvSet(EnvOf(alice), "TOLVAR_ROOT", evil.c_str());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"install", "--bin-dir", Path("evil-bin"), "--install-dir", Path("evil-prog/")},
          std::vector<std::string>{"get", "HideTrayIcon"}, std::vector<std::string>{"paths"}}) {
        SCOPED_TRACE(args[0]);
        TsTestRunResult r = ToolAs(nullptr, args, env);
        EXPECT_EQ(1, r.code);
        // The environment also carries Alice's HOME, which root is refused for as well. Matching
        // on TOLVAR_ROOT makes sure that the machine root is what was rejected.
        EXPECT_NE(std::string::npos, r.err.find("refusing TOLVAR_ROOT " + evil)) << r.err;
    }
    EXPECT_EQ("root's own text\n", TsTestReadFile(secret));
    // Alice herself may use the tree she made.
    TsTestRunResult hers = ToolAs(&alice, {"paths"}, env);
    EXPECT_EQ(0, hers.code) << hers.err;
}

TEST_F(SharedMachineTest, PrivateFilesArePrivateAndMachineFilesReadableWhateverTheUmask) {
    TsTestUser alice;
    MakeUser(&alice);
    // Umask 000 removes no bits, so a file created with the usual 0666 would stay open to
    // everyone. The 0600 and 0700 expected below must come from modes the tool sets itself.
    TsTestRunResult first =
        TsTestRunAs(&alice, {"sh", "-c", "umask 000; exec \"$T\" get HideTrayIcon"},
                    TsTestEnvSet(EnvOf(alice), "T", TsTestRunnableByOthers(ToolPath()).c_str()), m_strRoot);
    ASSERT_EQ(0, first.code) << first.err;
    const std::string data = Home(alice) + "/.config/Tolvar";
    for (const std::string& folder : {data, data + "/Wireless", data + "/Wireless/Settings"}) {
        SCOPED_TRACE(folder);
        Entry e = StatOf(folder);
        EXPECT_EQ(alice.Uid(), e.uid);
        EXPECT_EQ(0700u, e.mode);
    }
    Entry file = StatOf(data + "/Wireless/Settings/Settings.ini");
    EXPECT_EQ(alice.Uid(), file.uid);
    EXPECT_EQ(0600u, file.mode);

    // A fresh machine installed by root under a tight umask.
    TsTestRunResult install = TsTestRunAs(
        nullptr,
        {"sh", "-c", "umask 077; \"$T\" install --bin-dir \"$B\" --install-dir \"$I\" && exec \"$T\" get HideTrayIcon"},
        {"TOLVAR_ROOT=" + Path("machine2"), "HOME=" + Path("home2"), "XDG_CONFIG_HOME=" + Path("home2/.config"),
         "T=" + ToolPath(), "B=" + Path("prog2/bin"), "I=" + Path("prog2") + "/"},
        m_strRoot);
    ASSERT_EQ(0, install.code) << install.err;
    for (const std::string& path : {Path("machine2/var/lib/tolvar/HKLM.reg"), Path("prog2/bin/Settings.ini")}) {
        SCOPED_TRACE(path);
        Entry e = StatOf(path);
        EXPECT_TRUE(e.exists);
        EXPECT_EQ(0u, e.uid);
        EXPECT_EQ(0644u, e.mode);
    }
    for (const std::string& folder :
         {Path("machine2/var/lib/tolvar"), Path("machine2/var/lib/Tolvar/Wireless/Settings"), Path("prog2/bin")}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(0755u, StatOf(folder).mode);
    }
}
