// The named lock across threads and real processes, against the target's own
// backend (under Wine: the kernel's named mutex).
#include "lock.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;

// Liveness guard: long enough for a loaded machine, short enough that a
// deadlock fails the test instead of hanging it.
const auto kLiveness = 60s;

void AppendLine(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line << "\n";
}

// A worker that takes the lock on its own thread and says when it has it.
class LockTaker {
public:
    explicit LockTaker(const std::string& name)
        : m_thrTaker([this, name] {
              TsLockHandle hold = TsNamedLockAcquire(name.c_str());
              m_abReturned = true;
              m_stTaken.set_value(hold != nullptr);
              m_stRelease.get_future().wait();
              TsNamedLockRelease(hold);
          }) {}
    ~LockTaker() {
        m_stRelease.set_value();
        // A worker still stuck in the lock (a failed test) is left behind
        // rather than hanging the run.
        if (m_abReturned) {
            m_thrTaker.join();
        } else {
            m_thrTaker.detach();
        }
    }
    std::future<bool>& Taken() { return m_stFuture; }

private:
    std::atomic<bool> m_abReturned{false};
    std::promise<bool> m_stTaken;
    std::promise<void> m_stRelease;
    std::future<bool> m_stFuture = m_stTaken.get_future();
    std::thread m_thrTaker;
};

// POSIX: a name's lock files lie in the folders registered for it, and a
// child knows the test's folder from the environment it inherits. Windows:
// the mutex needs no folder, and registering does nothing.
const char kLockFolderVariable[] = "TS_TEST_LOCK_FOLDER";

const char* Registered(const char* name) {
    const char* folder = getenv(kLockFolderVariable);
    if (folder && *folder) TsNamedLockAddFolder(name, folder, false);
    return name;
}

}  // namespace

// Holds the lock for each of `iterations` rounds; inside the hold it logs its
// entry and exit and does a slow read-modify-write of a shared counter.
TS_CHILD(lock_counter) {
    if (args.size() != 5) return 2;
    const std::string& name = args[0];
    const std::string& counter = args[1];
    const std::string& log = args[2];
    const std::string& id = args[3];
    const int iterations = std::stoi(args[4]);
    Registered(name.c_str());
    for (int i = 0; i < iterations; ++i) {
        TsLockHandle hold = TsNamedLockAcquire(name.c_str());
        if (!hold) return 3;
        AppendLine(log, "enter " + id);
        std::string text = TsTestReadFile(counter);
        const int value = text.empty() ? 0 : std::stoi(text);
        std::this_thread::sleep_for(1ms);
        TsTestWriteFile(counter, std::to_string(value + 1));
        AppendLine(log, "leave " + id);
        TsNamedLockRelease(hold);
    }
    return 0;
}

// Takes the lock, announces it and never lets go.
TS_CHILD(lock_hold_forever) {
    if (args.size() != 2) return 2;
    TsLockHandle hold = TsNamedLockAcquire(Registered(args[0].c_str()));
    if (!hold) return 3;
    TsTestWriteFile(args[1], "held");
    for (;;) std::this_thread::sleep_for(1s);
}

// Takes the lock once, records it, gives it back.
TS_CHILD(lock_take_once) {
    if (args.size() != 2) return 2;
    TsLockHandle hold = TsNamedLockAcquire(Registered(args[0].c_str()));
    if (!hold) return 3;
    TsTestWriteFile(args[1], "taken");
    TsNamedLockRelease(hold);
    return 0;
}

class LockTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // A name of its own per test, so parallel runs never contend.
        m_strName = "TolvarLockTest_" + m_strRoot.substr(m_strRoot.find_last_of("/\\") + 1);
#if defined(_WIN32)
        _putenv_s(kLockFolderVariable, m_strRoot.c_str());
#else
        setenv(kLockFolderVariable, m_strRoot.c_str(), 1);
#endif
        Registered(m_strName.c_str());
    }
    std::string m_strName;
};

TEST_F(LockTest, ProcessesNeverOverlapInsideTheHold) {
    const std::string counter = Path("counter");
    const std::string log = Path("log");
    const int kProcesses = 3, kIterations = 25;
    std::vector<ChildProcess> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(ChildProcess::Start(
            "lock_counter", {m_strName, counter, log, std::to_string(p), std::to_string(kIterations)}));
        ASSERT_TRUE(children.back().Started());
    }
    for (auto& child : children) EXPECT_EQ(0, child.Wait());

    EXPECT_EQ(std::to_string(kProcesses * kIterations), TsTestReadFile(counter)) << "an update was lost";
    const std::vector<std::string> lines = TsTestReadLines(log);
    ASSERT_EQ(static_cast<size_t>(2 * kProcesses * kIterations), lines.size());
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        ASSERT_EQ(0u, lines[i].rfind("enter ", 0)) << "line " << i << ": " << lines[i];
        ASSERT_EQ("leave " + lines[i].substr(6), lines[i + 1]) << "critical sections overlap at line " << i;
    }
}

TEST_F(LockTest, OwnerEntersFourDeepAndEachHoldIsGivenBackSeparately) {
    // The owner runs on a worker, so a lock that blocked its own holder fails
    // the guard instead of hanging the test.
    std::promise<bool> nested;
    std::promise<void> giveBack[4];
    std::promise<void> givenBack[4];
    auto nestedDone = nested.get_future();
    std::thread owner([&] {
        std::vector<TsLockHandle> holds;
        for (int i = 0; i < 4; ++i) holds.push_back(TsNamedLockAcquire(m_strName.c_str()));
        bool all = true;
        for (TsLockHandle hold : holds) all = all && hold != nullptr;
        nested.set_value(all);
        for (int i = 0; i < 4; ++i) {
            giveBack[i].get_future().wait();
            TsNamedLockRelease(holds[3 - i]);
            givenBack[i].set_value();
        }
    });
    if (nestedDone.wait_for(kLiveness) != std::future_status::ready) {
        owner.detach();
        FAIL() << "the owning thread blocked on its own hold";
    }
    EXPECT_TRUE(nestedDone.get()) << "a nested hold was refused";

    LockTaker other(m_strName);
    for (int i = 0; i < 3; ++i) {
        giveBack[i].set_value();
        givenBack[i].get_future().wait();
        EXPECT_EQ(std::future_status::timeout, other.Taken().wait_for(50ms))
            << "another thread got in while " << 3 - i << " holds remained";
    }
    giveBack[3].set_value();
    owner.join();
    ASSERT_EQ(std::future_status::ready, other.Taken().wait_for(kLiveness)) << "the last hold did not free the lock";
    EXPECT_TRUE(other.Taken().get());
}

TEST_F(LockTest, FreeAfterNestedHoldsForAnotherProcess) {
    for (int round = 0; round < 2; ++round) {
        std::vector<TsLockHandle> holds;
        for (int i = 0; i < 4; ++i) holds.push_back(TsNamedLockAcquire(m_strName.c_str()));
        for (auto it = holds.rbegin(); it != holds.rend(); ++it) TsNamedLockRelease(*it);
    }
    const std::string taken = Path("taken");
    ChildProcess child = ChildProcess::Start("lock_take_once", {m_strName, taken});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(TsTestWaitForFile(taken)) << "the lock stayed held after every hold was given back";
    EXPECT_EQ(0, child.Wait());
}

TEST_F(LockTest, KilledHolderReleasesToTheWaitingProcess) {
    const std::string held = Path("held");
    const std::string taken = Path("taken");
    ChildProcess holder = ChildProcess::Start("lock_hold_forever", {m_strName, held});
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(TsTestWaitForFile(held));

    ChildProcess waiter = ChildProcess::Start("lock_take_once", {m_strName, taken});
    ASSERT_TRUE(waiter.Started());
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(TsTestFileExists(taken)) << "the waiter got in while the holder was alive";

    holder.Kill();
    ASSERT_TRUE(TsTestWaitForFile(taken)) << "the lock of a killed holder was never freed";
    EXPECT_EQ(0, waiter.Wait());

    // And this process can take it as well afterwards.
    TsLockHandle hold = TsNamedLockAcquire(m_strName.c_str());
    EXPECT_NE(nullptr, hold);
    TsNamedLockRelease(hold);
}

TEST_F(LockTest, ThreadsOfOneProcessExcludeEachOther) {
    const int kThreads = 4, kIterations = 200;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    int counter = 0;  // guarded by the lock alone
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIterations; ++i) {
                TsLockHandle hold = TsNamedLockAcquire(m_strName.c_str());
                if (!hold) {
                    ++failures;
                    continue;
                }
                if (inside.fetch_add(1) != 0) ++overlaps;
                const int seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
                inside.fetch_sub(1);
                TsNamedLockRelease(hold);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(kThreads * kIterations, counter);
}

TEST_F(LockTest, AThreadThatEndsHoldingGivesTheLockUp) {
    std::thread([this] {
        TsNamedLockAcquire(m_strName.c_str());
        TsNamedLockAcquire(m_strName.c_str());
    }).join();
    // Another process: a new thread of this one may be given the ended
    // thread's id, and must not be the judge of whether it was given up.
    const std::string taken = Path("taken");
    ChildProcess child = ChildProcess::Start("lock_take_once", {m_strName, taken});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(TsTestWaitForFile(taken)) << "the ended thread still owns the lock";
    EXPECT_EQ(0, child.Wait());

    LockTaker other(m_strName);
    ASSERT_EQ(std::future_status::ready, other.Taken().wait_for(kLiveness));
    EXPECT_TRUE(other.Taken().get());
}

TEST_F(LockTest, ReleasingNothingIsHarmless) {
    TsNamedLockRelease(nullptr);
    TsLockHandle hold = TsNamedLockAcquire(m_strName.c_str());
    ASSERT_NE(nullptr, hold);
    TsNamedLockRelease(hold);
}
