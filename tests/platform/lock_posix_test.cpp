// The flock backend: fork, the lock folder and file, refused names and paths.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "lock.h"
#include "posix_root.h"
#include "support/process.h"
#include "support/sandbox.h"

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

int WaitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LockPosixTest : public SandboxTest {
protected:
    // The folder this process keeps its locks in, made ready.
    static std::string LockFolder() {
        std::string path, why;
        EXPECT_TRUE(TsNamedLockLocate("probe", &path, &why)) << why;
        unlink(path.c_str());
        return path.substr(0, path.rfind('/'));
    }
    static std::string LockFile(const std::string& name) { return LockFolder() + "/" + name; }
};

}  // namespace

TEST_F(LockPosixTest, ForkedChildDoesNotShareTheParentsHold) {
    TsLockHandle outer = TsNamedLockAcquire("forklock");
    TsLockHandle inner = TsNamedLockAcquire("forklock");
    ASSERT_NE(nullptr, outer);
    ASSERT_NE(nullptr, inner);

    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        // The parent's nesting must not let this process in.
        TsLockHandle hold = TsNamedLockAcquire("forklock");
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
    TsLockHandle again = TsNamedLockAcquire("forklock");
    EXPECT_NE(nullptr, again);
    TsNamedLockRelease(again);
}

TEST_F(LockPosixTest, ChildGivingBackAnInheritedHoldLeavesTheParentsLock) {
    TsLockHandle hold = TsNamedLockAcquire("forklock");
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

TEST_F(LockPosixTest, FolderAndFileArePrivateToTheUserWhateverTheUmask) {
    const mode_t old = umask(0);
    TsLockHandle hold = TsNamedLockAcquire("modes");
    umask(old);
    ASSERT_NE(nullptr, hold);
    struct stat folder, file;
    ASSERT_EQ(0, lstat(LockFolder().c_str(), &folder));
    ASSERT_EQ(0, lstat(LockFile("modes").c_str(), &file));
    TsNamedLockRelease(hold);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(0700u, folder.st_mode & 07777u);
    EXPECT_EQ(geteuid(), folder.st_uid);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(0600u, file.st_mode & 07777u);
    EXPECT_EQ(geteuid(), file.st_uid);
    // Still below the sandbox's machine root.
    EXPECT_EQ(0u, LockFolder().rfind(TsMachinePath("/"), 0));
}

TEST_F(LockPosixTest, RefusesNamesThatLeaveTheFolder) {
    const char* names[] = {nullptr, "", "a/b", "/abs", ".", "..", "../escape"};
    for (const char* name : names) {
        SCOPED_TRACE(name ? name : "(null)");
        TsLockHandle hold = TsNamedLockAcquire(name);
        EXPECT_EQ(nullptr, hold);
        TsNamedLockRelease(hold);
    }
    EXPECT_FALSE(TsTestFileExists(TsMachinePath("/run/escape")));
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
            TsLockHandle hold = TsNamedLockAcquire(c.name);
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

TEST_F(LockPosixTest, FolderThatCannotBeMadeGivesNoHoldAndLeavesNoOwner) {
    // The lock folder's parent is a file, so the folder cannot be made.
    ASSERT_TRUE(TsTestWriteFile(TsMachinePath("/run"), "not a folder"));
    EXPECT_EQ(nullptr, TsNamedLockAcquire("blocked"));
    EXPECT_EQ(nullptr, TsNamedLockAcquire("blocked"));

    // Once the way is clear, another thread is not kept out by the failures.
    ASSERT_EQ(0, unlink(TsMachinePath("/run").c_str()));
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
        result = TsNamedLockAcquire("eintr");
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

TEST_F(LockPosixTest, ARuntimeFolderMadeAnewIsFoundAgainByTheNextHold) {
    // As a logout and a new login end and remake /run/user/<uid>.
    const std::string runtime = TsMachinePath("/run/user/me");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TsTestRemoveTree(runtime);
        ASSERT_TRUE(TsTestMakeDirs(runtime));
        ASSERT_EQ(0, chmod(runtime.c_str(), 0700));
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        TsLockHandle hold = TsNamedLockAcquire("again");
        EXPECT_NE(nullptr, hold) << TsNamedLockLastFailure();
        TsNamedLockRelease(hold);
        EXPECT_TRUE(TsTestFileExists(runtime + "/again"));
    }
    unsetenv("XDG_RUNTIME_DIR");
}

// The lock file stays open between holds. Once the file at the lock's path is
// another one (removed by hand, or replaced), a hold through the kept file
// would exclude nobody who opens the path now: it must find the new file.
TEST_F(LockPosixTest, AHoldAfterTheLockFileWasRemovedOrReplacedWaitsForTheNewFilesHolder) {
    const char* const kinds[] = {"removed", "replaced"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        const std::string name = std::string("kept-") + kind;
        TsLockHandle first = TsNamedLockAcquire(name.c_str());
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
            TsLockHandle hold = TsNamedLockAcquire(name.c_str());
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
    TsLockHandle first = TsNamedLockAcquire("keptfork");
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
        TsLockHandle hold = TsNamedLockAcquire("keptfork");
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
        TsLockHandle hold = TsNamedLockAcquire("keptfork");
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
