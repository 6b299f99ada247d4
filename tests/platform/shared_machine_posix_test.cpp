// The platform layer on a machine several people share: whose links and
// folders a write goes through, whose temporary files a writer removes, and
// who may take the hive's lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "atomic_file_posix.h"
#include "posix_root.h"
#include "registry.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/unix_users.h"
#include "trust_posix.h"

namespace {

// Replaces args[0] with args[1]; exit 0 when it was written, 1 when refused.
TS_CHILD(replace_file) {
    // Exit code 2 marks a wrong argument count, so a broken call cannot pass for the refusal (1)
    // that a test expects.
    if (args.size() != 2) return 2;
    return TsAtomicReplace(args[0], args[1]) ? 0 : 1;
}

// One registry write; exits with its result code.
TS_CHILD(registry_write) {
    (void)args;
    CRegApi reg;
    unsigned long disposition = 0;
    long r = reg.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Tolvar\\Shared", 0, KEY_ALL_ACCESS, disposition);
    // Runs only when the key was opened, so r holds the code of the first step that failed.
    if (r == 0) r = reg.SetValue("Name", TS_REG_SZ, "value");
    // An exit status carries eight bits. ERROR_ACCESS_DENIED is 5 and arrives unchanged; a code
    // above 255 would be cut, so compare only codes that fit.
    return static_cast<int>(r & 0xFF);
}

// Forks a child that ends at once and reaps it, so the number returned belongs to a process that
// has gone. Without waitpid the child would stay a zombie and its pid would still count as
// existing. The child leaves through _exit, which skips the exit handlers and buffered output it
// inherited from the test program.
pid_t DeadPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// Sets both times of the entry one hour back. lutimes changes a symbolic link itself where utimes
// would change the link's target.
bool MakeOld(const std::string& path) {
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    return lutimes(path.c_str(), times) == 0;
}

class SharedMachinePosixTest : public SandboxTest {
protected:
    // This test program run as the user, in the same sandbox.
    int RunAsChild(const TsTestUser& user, const std::string& child, const std::vector<std::string>& args) {
        // The --ts-child argument names one of the TS_CHILD bodies above; what follows it becomes
        // that body's args.
        std::vector<std::string> argv{TsTestSelfExe(), "--ts-child=" + child};
        argv.insert(argv.end(), args.begin(), args.end());
        // Only the exit code comes back, so a child body has to express its whole result in it.
        return TsTestRunAs(&user, argv, user.Environment(Path("home")), m_strRoot).code;
    }
};

}  // namespace

TEST_F(SharedMachinePosixTest, RootWritesOnlyThroughItsOwnLinksAndFolders) {
    TS_TEST_REQUIRE_ROOT();
    TsTestUser alice;
    std::string why;
    ASSERT_TRUE(alice.Create(&why)) << why;
    // The file both of Alice's links point at. If root followed either of them, this text would
    // change, which the check after the loop would show.
    const std::string secret = Path("secret");
    ASSERT_TRUE(TsTestWriteFile(secret, "root only"));
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    const std::string aliceFolder = Path("alice");
    ASSERT_TRUE(alice.MakeFolder(aliceFolder, 0755));
    const std::string rootFolder = Path("rootfolder");
    ASSERT_TRUE(TsTestMakeDirs(rootFolder));

    struct Case {
        const char* name;
        std::string path;    // what root replaces
        bool written;        // whether root writes it
        std::string landed;  // where the text lands when written
    };
    // Alice's link in Alice's folder, Alice's link in root's folder, root's
    // link in root's folder, a plain file in Alice's folder, a group-writable
    // folder of root's, a sticky world-writable one.
    ASSERT_EQ(0, symlink(secret.c_str(), (aliceFolder + "/link").c_str()));
    // A link that root makes belongs to root. Without the change of owner this would test root's
    // own link, which is accepted.
    ASSERT_TRUE(alice.Own(aliceFolder + "/link"));
    ASSERT_EQ(0, symlink(secret.c_str(), (rootFolder + "/alices-link").c_str()));
    ASSERT_TRUE(alice.Own(rootFolder + "/alices-link"));
    // The target does not exist yet, so this case also covers a link whose target the write has to
    // create.
    ASSERT_EQ(0, symlink((rootFolder + "/target").c_str(), (rootFolder + "/roots-link").c_str()));
    const std::string groupFolder = Path("group");
    ASSERT_TRUE(TsTestMakeDirs(groupFolder));
    ASSERT_EQ(0, chmod(groupFolder.c_str(), 0775));
    const std::string sticky = Path("sticky");
    ASSERT_TRUE(TsTestMakeDirs(sticky));
    // In a sticky folder an entry can be renamed or removed only by its owner, the folder's owner
    // or root. That separates this world-writable folder, which is accepted, from the
    // group-writable one above, which is refused.
    ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
    const Case cases[] = {
        {"user's link in user's folder", aliceFolder + "/link", false, ""},
        {"user's link in root's folder", rootFolder + "/alices-link", false, ""},
        {"root's own link", rootFolder + "/roots-link", true, rootFolder + "/target"},
        {"file in user's folder", aliceFolder + "/Settings.ini", false, ""},
        {"folder below user's folder", aliceFolder + "/sub/Settings.ini", false, ""},
        {"group-writable folder", groupFolder + "/Settings.ini", false, ""},
        {"sticky folder", sticky + "/Settings.ini", true, sticky + "/Settings.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        // The check and the write are held to the same answer for each path, so a caller may ask
        // first and rely on what it hears.
        EXPECT_EQ(c.written, TsCheckTrustedPath(c.path, nullptr, &reason)) << reason;
        if (!c.written) {
            EXPECT_NE(std::string(), reason);
        }
        EXPECT_EQ(c.written, TsAtomicReplace(c.path, "new text"));
        if (c.written) {
            EXPECT_EQ("new text", TsTestReadFile(c.landed));
        }
    }
    EXPECT_EQ("root only", TsTestReadFile(secret));
    // A refusal must leave nothing behind: neither the file nor, for the path below alice/sub, a
    // folder made on the way to it.
    EXPECT_FALSE(TsTestFileExists(aliceFolder + "/Settings.ini"));
    EXPECT_FALSE(TsTestFileExists(aliceFolder + "/sub"));
    struct stat st;
    // lstat looks at the link; stat would follow it to the target and could never report a link.
    ASSERT_EQ(0, lstat((rootFolder + "/roots-link").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself was replaced";
}

TEST_F(SharedMachinePosixTest, AUserWritesThroughTheirOwnLinkButNotThroughAnotherUsers) {
    TS_TEST_REQUIRE_ROOT();
    TsTestUser alice, bob;
    std::string why;
    ASSERT_TRUE(alice.Create(&why)) << why;
    ASSERT_TRUE(bob.Create(&why)) << why;
    const std::string home = Path("alice");
    ASSERT_TRUE(alice.MakeFolder(home, 0700));
    ASSERT_TRUE(alice.MakeFolder(home + "/dotfiles", 0700));
    ASSERT_TRUE(TsTestWriteFile(home + "/dotfiles/Settings.ini", "old"));
    ASSERT_TRUE(alice.Own(home + "/dotfiles/Settings.ini"));
    ASSERT_EQ(0, symlink((home + "/dotfiles/Settings.ini").c_str(), (home + "/Settings.ini").c_str()));
    ASSERT_TRUE(alice.Own(home + "/Settings.ini"));
    // The write has to run under Alice's uid, hence the child process. Folder, link and target are
    // all hers here, and the text lands in the target.
    EXPECT_EQ(0, RunAsChild(alice, "replace_file", {home + "/Settings.ini", "hers"}));
    EXPECT_EQ("hers", TsTestReadFile(home + "/dotfiles/Settings.ini"));

    // Bob's link in a folder both may write (sticky, as /tmp): Alice does
    // not follow it to her own file.
    const std::string shared = Path("shared");
    ASSERT_TRUE(TsTestMakeDirs(shared));
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    ASSERT_EQ(0, symlink((home + "/dotfiles/Settings.ini").c_str(), (shared + "/Settings.ini").c_str()));
    ASSERT_TRUE(bob.Own(shared + "/Settings.ini"));
    // The target is the file she has just written through her own link, so its permissions cannot
    // explain the refusal; what differs is Bob's link and the shared folder, and a sticky folder
    // alone is no ground for refusal in the test above.
    EXPECT_EQ(1, RunAsChild(alice, "replace_file", {shared + "/Settings.ini", "bob's idea"}));
    EXPECT_EQ("hers", TsTestReadFile(home + "/dotfiles/Settings.ini"));
}

TEST_F(SharedMachinePosixTest, AWriterRemovesOnlyTheStaleTemporaryFilesOfItsOwnFile) {
    const std::string folder = Path("store");
    ASSERT_TRUE(TsTestMakeDirs(folder));
    const std::string file = folder + "/Settings.ini";
    ASSERT_TRUE(TsTestWriteFile(file, "old"));
    const std::string dead = std::to_string(DeadPid());
    // The parent of the test program serves as a process that is still running while the writer
    // looks.
    const std::string alive = std::to_string(getppid());
    const std::string target = Path("elsewhere");
    ASSERT_TRUE(TsTestWriteFile(target, "keep"));

    struct Case {
        std::string name;
        const char* kind;  // file, old file, link, folder
        bool removed;
    };
    // The name and the age decide together. A dead pid makes a file stale at once; with a live
    // pid, or with no pid in the name, it goes only when old. Links, folders, endings that are not
    // hex digits and another file's temporaries stay. The leading digit of the hex part varies
    // only to keep the names distinct within one folder.
    const Case cases[] = {
        {"Settings.ini.tmp-" + dead + "-0123456789abcdef", "file", true},
        {"Settings.ini.tmp-" + alive + "-0123456789abcdef", "file", false},
        {"Settings.ini.tmp-" + alive + "-1123456789abcdef", "old file", true},
        {"Settings.ini.tmp0123456789abcdef", "file", false},
        {"Settings.ini.tmp1123456789abcdef", "old file", true},
        {"Settings.ini.tmp01234567", "old file", true},
        {"Settings.ini.tmp-" + dead + "-2123456789abcdef", "link", false},
        {"Settings.ini.tmp-" + dead + "-3123456789abcdef", "folder", false},
        {"Settings.ini.tmpl", "old file", false},
        {"Settings.ini.tmp-" + dead + "-notahexnumber", "old file", false},
        {"ItSttngs.ini.tmp-" + dead + "-0123456789abcdef", "old file", false},
    };
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        const std::string kind = c.kind;
        if (kind == "link") {
            ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
        } else if (kind == "folder") {
            ASSERT_EQ(0, mkdir(path.c_str(), 0700));
        } else {
            ASSERT_TRUE(TsTestWriteFile(path, "half"));
            if (kind == "old file") {
                ASSERT_TRUE(MakeOld(path));
            }
        }
    }
    // A single successful write does the cleaning as well; nothing else removes the files before
    // the checks below.
    ASSERT_TRUE(TsAtomicReplace(file, "new"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st;
        // lstat succeeds as long as the entry itself is there, so a link is judged by its own
        // presence and not by its target's.
        EXPECT_EQ(!c.removed, lstat((folder + "/" + c.name).c_str(), &st) == 0);
    }
    EXPECT_EQ("keep", TsTestReadFile(target));
    EXPECT_EQ("new", TsTestReadFile(file));
}

TEST_F(SharedMachinePosixTest, AnotherUsersTemporaryFileIsLeftAlone) {
    TS_TEST_REQUIRE_ROOT();
    TsTestUser alice;
    std::string why;
    ASSERT_TRUE(alice.Create(&why)) << why;
    const std::string folder = Path("store");
    ASSERT_TRUE(TsTestMakeDirs(folder));
    // Stale by both measures, a dead pid and an age of one hour, so the owner is the one thing
    // left that can keep it.
    const std::string stale = folder + "/Settings.ini.tmp-" + std::to_string(DeadPid()) + "-0123456789abcdef";
    ASSERT_TRUE(TsTestWriteFile(stale, "hers"));
    ASSERT_TRUE(alice.Own(stale));
    ASSERT_TRUE(MakeOld(stale));
    ASSERT_TRUE(TsAtomicReplace(folder + "/Settings.ini", "new"));
    EXPECT_TRUE(TsTestFileExists(stale));
}

TEST_F(SharedMachinePosixTest, AUserWhoCannotWriteTheHiveNeverWaitsForItsLock) {
    TS_TEST_REQUIRE_ROOT();
    TsTestUser alice;
    std::string why;
    ASSERT_TRUE(alice.Create(&why)) << why;
    ASSERT_TRUE(alice.MakeFolder(Path("home"), 0700));
    // This write by root creates the hive's lock file, which the stat below needs to find.
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "BinDir", "/opt/x"));
    const std::string lockPath = TsHivePath() + ".lock";
    struct stat st;
    ASSERT_EQ(0, stat(lockPath.c_str(), &st));
    // Mode 0600 with root as owner means Alice cannot even open the lock file, let alone hold the
    // lock against others.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);

    // Root holds the hive's lock; Alice's write is refused at once.
    int fd = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(static_cast<int>(ERROR_ACCESS_DENIED), RunAsChild(alice, "registry_write", {}));
    // The lock is released only after the child has returned, so a write that waited for it would
    // run up against this bound or hang. Twenty seconds leaves ample room for a slow process
    // start.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    flock(fd, LOCK_UN);
    close(fd);
    EXPECT_EQ("/opt/x", TsTestRegGetString("Software\\Tolvar\\Wireless", "BinDir"));
}
