// The flock backend: fork, the lock files beside the folders registered for a
// name, refused names and paths, the order of taking.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file_posix.h"
#include "lock.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "test_hooks.h"

namespace {

using namespace std::chrono_literals;

const int kLivenessMs = 60000;

// True when a byte arrives on fd within ms.
bool ReadableWithin(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// Whether another open of the lock file could take it now; this process's
// own flock on another open file description keeps it out too.
bool LockFileFree(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

int WaitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LockPosixTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The children of lock_test.cpp register the same folder.
        setenv("TS_TEST_LOCK_FOLDER", m_strRoot.c_str(), 1);
    }
    // The name, with the sandbox registered as its folder.
    const char* Named(const char* name) const {
        TsNamedLockAddFolder(name, m_strRoot, false);
        return name;
    }
    std::string LockFile(const std::string& name) const { return Path(name); }
};

// Registers the folders in the order given, then counts a file in each of
// them up under each of `iterations` holds, every write covered by the hold,
// and makes the done file. args: name, iterations, done file, folders...
// Exit 0; 3 a hold or cover failed.
TS_CHILD(lock_count_in_folders) {
    if (args.size() < 4) return 2;
    const char* name = args[0].c_str();
    const int iterations = std::stoi(args[1]);
    const std::vector<std::string> folders(args.begin() + 3, args.end());
    for (const std::string& folder : folders) TsNamedLockAddFolder(name, folder, false);
    for (int i = 0; i < iterations; ++i) {
        TsLockHandle hold = TsNamedLockAcquire(name);
        if (!hold) return 3;
        for (const std::string& folder : folders) {
            const std::string counter = folder + "/counter";
            if (TsNamedLockCover(name, counter.c_str(), true, nullptr) != TS_LOCK_COVER_HELD) return 3;
            const std::string text = TsTestReadFile(counter);
            TsTestWriteFile(counter, std::to_string((text.empty() ? 0 : std::stoi(text)) + 1));
        }
        TsNamedLockRelease(hold);
    }
    return TsTestWriteFile(args[2], "done") ? 0 : 3;
}

// Holds the lock of one folder only and says so. args: name, folder, file.
TS_CHILD(lock_hold_in_folder) {
    if (args.size() != 3) return 2;
    TsNamedLockAddFolder(args[0].c_str(), args[1], false);
    TsLockHandle hold = TsNamedLockAcquire(args[0].c_str());
    if (!hold) return 3;
    TsTestWriteFile(args[2], "held");
    for (;;) std::this_thread::sleep_for(1s);
}

}  // namespace

TEST_F(LockPosixTest, ForkedChildDoesNotShareTheParentsHold) {
    TsLockHandle outer = TsNamedLockAcquire(Named("forklock"));
    TsLockHandle inner = TsNamedLockAcquire(Named("forklock"));
    ASSERT_NE(nullptr, outer);
    ASSERT_NE(nullptr, inner);

    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        // The parent's nesting must not let this process in.
        TsLockHandle hold = TsNamedLockAcquire(Named("forklock"));
        char c = hold ? 'y' : 'n';
        if (write(pipefd[1], &c, 1) != 1) _exit(3);
        TsNamedLockRelease(hold);
        _exit(0);
    }
    close(pipefd[1]);
    EXPECT_FALSE(ReadableWithin(pipefd[0], 200)) << "the child took a lock its parent holds";

    TsNamedLockRelease(inner);
    EXPECT_FALSE(ReadableWithin(pipefd[0], 100)) << "the child got in while the parent still held once";
    TsNamedLockRelease(outer);
    ASSERT_TRUE(ReadableWithin(pipefd[0], kLivenessMs)) << "the child never got the lock";
    char c = 0;
    EXPECT_EQ(1, read(pipefd[0], &c, 1));
    EXPECT_EQ('y', c);
    close(pipefd[0]);
    EXPECT_EQ(0, WaitChild(pid));

    // After the child's hold and exit this process takes it again.
    TsLockHandle again = TsNamedLockAcquire(Named("forklock"));
    EXPECT_NE(nullptr, again);
    TsNamedLockRelease(again);
}

TEST_F(LockPosixTest, ChildGivingBackAnInheritedHoldLeavesTheParentsLock) {
    TsLockHandle hold = TsNamedLockAcquire(Named("forklock"));
    ASSERT_NE(nullptr, hold);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // As a scoped holder unwinding in the child would.
        TsNamedLockRelease(hold);
        _exit(0);
    }
    ASSERT_EQ(0, WaitChild(pid));

    const std::string taken = Path("taken");
    ChildProcess other = ChildProcess::Start("lock_take_once", {"forklock", taken});
    ASSERT_TRUE(other.Started());
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(TsTestFileExists(taken)) << "the child's exit freed the parent's lock";
    TsNamedLockRelease(hold);
    EXPECT_TRUE(TsTestWaitForFile(taken));
    EXPECT_EQ(0, other.Wait());
}

TEST_F(LockPosixTest, TheLockFileIsTheFolderOwnersAndPrivateWhateverTheUmaskAndNoHoldMakesAFolder) {
    const std::string missing = Path("not-yet");
    TsNamedLockAddFolder("modes", missing, true);
    const mode_t old = umask(0);
    TsLockHandle hold = TsNamedLockAcquire(Named("modes"));
    umask(old);
    ASSERT_NE(nullptr, hold) << TsNamedLockLastFailure();
    struct stat file;
    ASSERT_EQ(0, lstat(LockFile("modes").c_str(), &file));
    // A folder that does not exist holds no store to guard; a read asks for
    // nothing to be made either.
    EXPECT_EQ(TS_LOCK_COVER_NOT_NEEDED, TsNamedLockCover("modes", (missing + "/store").c_str(), false, nullptr));
    EXPECT_FALSE(TsTestFileExists(missing));
    // A write to the per-user kind of folder makes it, the user's own, and
    // takes its lock.
    EXPECT_EQ(TS_LOCK_COVER_HELD, TsNamedLockCover("modes", (missing + "/store").c_str(), true, nullptr));
    struct stat made;
    ASSERT_EQ(0, lstat(missing.c_str(), &made));
    TsNamedLockRelease(hold);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(0600u, file.st_mode & 07777u);
    EXPECT_EQ(geteuid(), file.st_uid);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(0700u, made.st_mode & 07777u);
    EXPECT_TRUE(TsTestFileExists(missing + "/modes"));
}

TEST_F(LockPosixTest, RefusesNamesThatLeaveTheFolder) {
    const std::string folder = Path("locks");
    ASSERT_TRUE(TsTestMakeDirs(folder));
    const char* names[] = {nullptr, "", "a/b", "/abs", ".", "..", "../escape"};
    for (const char* name : names) {
        SCOPED_TRACE(name ? name : "(null)");
        TsNamedLockAddFolder(name, folder, false);
        TsLockHandle hold = TsNamedLockAcquire(name);
        EXPECT_EQ(nullptr, hold);
        TsNamedLockRelease(hold);
    }
    EXPECT_FALSE(TsTestFileExists(Path("escape")));
}

TEST_F(LockPosixTest, RefusesALockFileThatIsNoPlainFile) {
    const std::string target = Path("target");
    ASSERT_TRUE(TsTestWriteFile(target, "keep"));

    struct Case {
        const char* name;
        int (*plant)(const std::string& lockFile, const std::string& target);
    };
    const Case cases[] = {
        {"symlink", [](const std::string& f, const std::string& t) { return symlink(t.c_str(), f.c_str()); }},
        {"dangling",
         [](const std::string& f, const std::string& t) { return symlink((t + ".missing").c_str(), f.c_str()); }},
        {"fifo", [](const std::string& f, const std::string&) { return mkfifo(f.c_str(), 0666); }},
        {"folder", [](const std::string& f, const std::string&) { return mkdir(f.c_str(), 0755); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, c.plant(LockFile(c.name), target));
        // On a worker: a FIFO that blocked the open must fail the guard, not hang.
        auto result = std::async(std::launch::async, [&] {
            TsLockHandle hold = TsNamedLockAcquire(Named(c.name));
            return std::make_pair(hold, std::string(TsNamedLockLastFailure()));
        });
        ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::milliseconds(kLivenessMs)));
        const auto got = result.get();
        EXPECT_EQ(nullptr, got.first);
        // The failure names the place.
        EXPECT_NE(std::string::npos, got.second.find(LockFile(c.name))) << got.second;
    }
    EXPECT_EQ("keep", TsTestReadFile(target));
    EXPECT_FALSE(TsTestFileExists(target + ".missing"));
}

TEST_F(LockPosixTest, ALockFileThatCannotBeOpenedGivesNoHoldAndLeavesNoOwner) {
    ASSERT_EQ(0, mkfifo(LockFile("blocked").c_str(), 0600));
    EXPECT_EQ(nullptr, TsNamedLockAcquire(Named("blocked")));
    EXPECT_EQ(nullptr, TsNamedLockAcquire(Named("blocked")));
    // Without a hold nothing is covered, and the reason says why.
    std::string why;
    EXPECT_EQ(TS_LOCK_COVER_FAILED, TsNamedLockCover("blocked", Path("store").c_str(), true, &why));
    EXPECT_NE(std::string::npos, why.find(LockFile("blocked"))) << why;

    // Once the way is clear, another thread is not kept out by the failures.
    ASSERT_EQ(0, unlink(LockFile("blocked").c_str()));
    auto other = std::async(std::launch::async, [] {
        TsLockHandle hold = TsNamedLockAcquire("blocked");
        TsNamedLockRelease(hold);
        return hold != nullptr;
    });
    ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::milliseconds(kLivenessMs)));
    EXPECT_TRUE(other.get());
}

namespace {
void OnSignal(int) {}
}  // namespace

TEST_F(LockPosixTest, WaitGoesOnThroughInterruptingSignals) {
    const std::string held = Path("held");
    ChildProcess holder = ChildProcess::Start("lock_hold_forever", {"eintr", held});
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(TsTestWaitForFile(held));

    // No SA_RESTART: every signal interrupts the waiting flock.
    struct sigaction action = {}, previous = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

    std::promise<pthread_t> started;
    std::atomic<bool> done{false};
    TsLockHandle result = nullptr;
    std::thread waiter([&] {
        started.set_value(pthread_self());
        result = TsNamedLockAcquire(Named("eintr"));
        done = true;
    });
    const pthread_t waiterId = started.get_future().get();
    for (int i = 0; i < 10 && !done; ++i) {
        std::this_thread::sleep_for(20ms);
        pthread_kill(waiterId, SIGUSR1);
    }
    EXPECT_FALSE(done.load()) << "the wait ended while the holder was alive";
    holder.Kill();
    waiter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_NE(nullptr, result);
    TsNamedLockRelease(result);
}

TEST_F(LockPosixTest, AStoreFolderMadeAnewIsFoundAgainByTheNextHold) {
    // As a user who removes the settings folder and has it made again.
    const std::string folder = Path("store");
    TsNamedLockAddFolder("again", folder, false);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TsTestRemoveTree(folder);
        ASSERT_TRUE(TsTestMakeDirs(folder));
        TsLockHandle hold = TsNamedLockAcquire("again");
        EXPECT_NE(nullptr, hold) << TsNamedLockLastFailure();
        EXPECT_EQ(TS_LOCK_COVER_HELD, TsNamedLockCover("again", (folder + "/Settings.ini").c_str(), true, nullptr));
        TsNamedLockRelease(hold);
        EXPECT_TRUE(TsTestFileExists(folder + "/again"));
    }
}

// The lock file stays open between holds. Once the file at the lock's path is
// another one (removed by hand, or replaced), a hold through the kept file
// would exclude nobody who opens the path now: it must find the new file.
TEST_F(LockPosixTest, AHoldAfterTheLockFileWasRemovedOrReplacedWaitsForTheNewFilesHolder) {
    const char* const kinds[] = {"removed", "replaced"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        const std::string name = std::string("kept-") + kind;
        TsLockHandle first = TsNamedLockAcquire(Named(name.c_str()));
        ASSERT_NE(nullptr, first) << TsNamedLockLastFailure();
        TsNamedLockRelease(first);
        const std::string file = LockFile(name);
        if (std::string(kind) == "removed") {
            ASSERT_EQ(0, unlink(file.c_str()));
        } else {
            const std::string fresh = file + ".new";
            ASSERT_TRUE(TsTestWriteFile(fresh, ""));
            ASSERT_EQ(0, chmod(fresh.c_str(), 0600));
            ASSERT_EQ(0, rename(fresh.c_str(), file.c_str()));
        }

        const std::string held = Path(name + "-held");
        ChildProcess holder = ChildProcess::Start("lock_hold_forever", {name, held});
        ASSERT_TRUE(holder.Started());
        ASSERT_TRUE(TsTestWaitForFile(held));
        std::atomic<bool> got{false};
        std::thread taker([&] {
            TsLockHandle hold = TsNamedLockAcquire(Named(name.c_str()));
            got = hold != nullptr;
            TsNamedLockRelease(hold);
        });
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(got.load()) << "a hold through the kept file got in beside the new file's holder";
        holder.Kill();
        taker.join();
        EXPECT_TRUE(got.load());
    }
}

// A child forked between two holds inherits the kept file, which shares the
// parent's open file description: it must open its own, or its flock and the
// parent's would be one.
TEST_F(LockPosixTest, AChildForkedBetweenHoldsDoesNotShareTheKeptLockFile) {
    TsLockHandle first = TsNamedLockAcquire(Named("keptfork"));
    ASSERT_NE(nullptr, first);
    TsNamedLockRelease(first);

    int held[2], release[2];
    ASSERT_EQ(0, pipe(held));
    ASSERT_EQ(0, pipe(release));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(held[0]);
        close(release[1]);
        TsLockHandle hold = TsNamedLockAcquire(Named("keptfork"));
        char c = hold ? 'y' : 'n';
        if (write(held[1], &c, 1) != 1) _exit(3);
        // Holds until the parent says so (or ends).
        if (read(release[0], &c, 1) < 0) _exit(4);
        TsNamedLockRelease(hold);
        _exit(0);
    }
    close(held[1]);
    close(release[0]);
    ASSERT_TRUE(ReadableWithin(held[0], kLivenessMs)) << "the child never got the lock";
    char c = 0;
    EXPECT_EQ(1, read(held[0], &c, 1));
    EXPECT_EQ('y', c);
    std::atomic<bool> got{false};
    std::thread taker([&] {
        TsLockHandle hold = TsNamedLockAcquire(Named("keptfork"));
        got = hold != nullptr;
        TsNamedLockRelease(hold);
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(got.load()) << "the parent got in while its child held the lock";
    c = 'r';
    EXPECT_EQ(1, write(release[1], &c, 1));
    taker.join();
    EXPECT_TRUE(got.load());
    close(held[0]);
    close(release[1]);
    EXPECT_EQ(0, WaitChild(pid));
}

// Two programs whose objects register the same two store folders in opposite
// orders: taken in the order of their paths, their grouped holds never wait
// on each other, and every write inside them is covered.
TEST_F(LockPosixTest, TwoProgramsRegisteringTheFoldersInOppositeOrdersNeverWaitOnEachOther) {
    const std::string first = Path("a-store"), second = Path("b-store");
    ASSERT_TRUE(TsTestMakeDirs(first));
    ASSERT_TRUE(TsTestMakeDirs(second));
    const int kIterations = 300;
    const std::string done[] = {Path("done-0"), Path("done-1")};
    std::vector<ChildProcess> children;
    children.push_back(
        ChildProcess::Start("lock_count_in_folders", {"order", std::to_string(kIterations), done[0], first, second}));
    children.push_back(
        ChildProcess::Start("lock_count_in_folders", {"order", std::to_string(kIterations), done[1], second, first}));
    for (ChildProcess& child : children) ASSERT_TRUE(child.Started());
    // Within the liveness limit, or they wait on each other for good.
    for (const std::string& file : done) {
        if (!TsTestWaitForFile(file)) {
            for (ChildProcess& child : children) child.Kill();
            FAIL() << "the two programs waited on each other";
        }
    }
    for (ChildProcess& child : children) EXPECT_EQ(0, child.Wait());
    for (const std::string& folder : {first, second}) {
        EXPECT_EQ(std::to_string(2 * kIterations), TsTestReadFile(folder + "/counter")) << folder;
    }
}

// A folder that joins a hold already held is waited for only when its lock
// file sorts after every one the hold has; before them it is taken only when
// free, and a write there is refused while another process holds it.
TEST_F(LockPosixTest, AFolderJoiningAHoldIsWaitedForOnlyInTheOrderOfPaths) {
    const std::string a = Path("a"), b = Path("b"), c = Path("c");
    for (const std::string& folder : {a, b, c}) ASSERT_TRUE(TsTestMakeDirs(folder));
    const std::string held = Path("held");
    ChildProcess holder = ChildProcess::Start("lock_hold_in_folder", {"joining", a, held});
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(TsTestWaitForFile(held));

    TsNamedLockAddFolder("joining", b, false);
    TsLockHandle hold = TsNamedLockAcquire("joining");
    ASSERT_NE(nullptr, hold) << TsNamedLockLastFailure();
    TsNamedLockAddFolder("joining", a, false);  // sorts before b: not waited for
    std::string why;
    EXPECT_EQ(TS_LOCK_COVER_FAILED, TsNamedLockCover("joining", (a + "/store").c_str(), true, &why));
    EXPECT_NE(std::string::npos, why.find(a + "/joining")) << why;
    EXPECT_EQ(TS_LOCK_COVER_HELD, TsNamedLockCover("joining", (b + "/store").c_str(), true, nullptr));
    // Sorts after b, and is free: joined at once. A folder never registered
    // joins when a write there is covered.
    TsNamedLockAddFolder("joining", c, false);
    EXPECT_EQ(TS_LOCK_COVER_HELD, TsNamedLockCover("joining", (c + "/store").c_str(), true, nullptr));
    const std::string d = Path("d");
    ASSERT_TRUE(TsTestMakeDirs(d));
    EXPECT_EQ(TS_LOCK_COVER_HELD, TsNamedLockCover("joining", (d + "/store").c_str(), true, nullptr));
    TsNamedLockRelease(hold);

    // The next outermost hold waits for a, in order, like any other.
    holder.Kill();
    TsLockHandle again = TsNamedLockAcquire("joining");
    ASSERT_NE(nullptr, again) << TsNamedLockLastFailure();
    EXPECT_EQ(TS_LOCK_COVER_HELD, TsNamedLockCover("joining", (a + "/store").c_str(), true, nullptr));
    TsNamedLockRelease(again);
}

// A replace's folder sync taken over by the hold is made by the release of
// the outermost hold, once for the folder, and not under any hold; a
// deferral closed while an outer hold is still held syncs at once. Where no
// deferral is open, or the folder is not the hold's, the replace syncs
// itself as before. Each sync is seen through the folder-sync fault point:
// armed for the first call, a sync that happened has failed with EIO.
TEST_F(LockPosixTest, AFolderSyncTakenOverIsMadeOnceWhenTheHoldEnds) {
    const char* name = Named("deferred");
    const std::string lockFile = LockFile("deferred");
    const std::string other = Path("other");
    ASSERT_TRUE(TsTestMakeDirs(other));
    struct Case {
        const char* what;
        bool deferral;
        bool nested;
        std::string file;
        bool syncedByReplace;  // the replace synced (and so failed) on its own
    };
    const std::vector<Case> cases = {
        {"outermost hold", true, false, Path("store.ini"), false},
        {"hold nested in another", true, true, Path("store.ini"), false},
        {"no deferral open", false, false, Path("store.ini"), true},
        {"folder not the hold's", true, false, other + "/store.ini", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TsLockHandle outer = c.nested ? TsNamedLockAcquire(name) : nullptr;
        if (c.deferral) TsNamedLockOpenDeferral();
        TsLockHandle hold = TsNamedLockAcquire(name);
        ASSERT_NE(nullptr, hold);
        TsFaultReset();
        TsFaultArm(TS_FAULT_FOLDER_SYNC, 1, EIO);
        // A replace that syncs on its own meets the fault at once; the
        // second one then syncs without it.
        EXPECT_EQ(!c.syncedByReplace, TsAtomicReplace(c.file, "[S]\r\nK=1\r\n"));
        EXPECT_TRUE(TsAtomicReplace(c.file, "[S]\r\nK=2\r\n"));
        EXPECT_EQ("[S]\r\nK=2\r\n", TsTestReadFile(c.file));
        EXPECT_EQ(c.syncedByReplace ? 1 : 0, TsFaultInjectedCount()) << "synced under the hold";
        TsNamedLockRelease(hold);
        const bool byRelease = c.deferral && !c.nested && !c.syncedByReplace;
        EXPECT_EQ(c.syncedByReplace || byRelease ? 1 : 0, TsFaultInjectedCount());
        if (c.deferral) {
            errno = 0;
            const bool failed = !c.syncedByReplace;
            EXPECT_EQ(failed ? FALSE : TRUE, TsNamedLockCloseDeferral());
            if (failed) {
                EXPECT_EQ(EIO, errno);
            }
            EXPECT_EQ(1, TsFaultInjectedCount());
        }
        EXPECT_EQ(!c.nested, LockFileFree(lockFile));
        TsNamedLockRelease(outer);
        EXPECT_TRUE(LockFileFree(lockFile));
        TsFaultReset();
    }

    // However many replaces were made in the folder, it is synced once: the
    // second sync would fail.
    TsNamedLockOpenDeferral();
    TsLockHandle hold = TsNamedLockAcquire(name);
    ASSERT_NE(nullptr, hold);
    TsFaultArm(TS_FAULT_FOLDER_SYNC, 2, EIO);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(TsAtomicReplace(Path("store.ini"), std::to_string(i)));
    TsNamedLockRelease(hold);
    EXPECT_EQ(TRUE, TsNamedLockCloseDeferral());
    EXPECT_EQ(0, TsFaultInjectedCount());
    TsFaultReset();
}
