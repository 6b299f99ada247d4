// The named mutex backend: holds nested on the owning thread are counted in
// the process, so they make no call to the kernel (under Wine: the server).
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "lock.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;

class LockWinTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        m_strName = "TolvarLockWinTest_" + m_strRoot.substr(m_strRoot.find_last_of("/\\") + 1);
    }
    // Whether another thread can take `name` right now (and gives it back).
    static bool FreeForAnotherThread(const std::string& name) {
        auto taken = std::async(std::launch::async, [name] {
            HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
            if (!mutex) return false;
            const DWORD wait = WaitForSingleObject(mutex, 0);
            const bool got = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
            if (got) ReleaseMutex(mutex);
            CloseHandle(mutex);
            return got;
        });
        return taken.get();
    }
    std::string m_strName;
};

TEST_F(LockWinTest, NestedHoldsLeaveTheKernelOneHold) {
    TsLockHandle outer = TsNamedLockAcquire(m_strName.c_str());
    ASSERT_NE(nullptr, outer);
    TsLockHandle nested[3];
    for (TsLockHandle& hold : nested) {
        hold = TsNamedLockAcquire(m_strName.c_str());
        EXPECT_NE(nullptr, hold);
    }
    EXPECT_FALSE(FreeForAnotherThread(m_strName));
    for (int i = 2; i >= 0; --i) TsNamedLockRelease(nested[i]);
    EXPECT_FALSE(FreeForAnotherThread(m_strName)) << "the outermost hold was given back early";

    // Had each nested hold waited on the mutex, the kernel would count four
    // and one release of our own would leave it owned.
    for (TsLockHandle& hold : nested) hold = TsNamedLockAcquire(m_strName.c_str());
    HANDLE own = CreateMutexA(nullptr, FALSE, m_strName.c_str());
    ASSERT_NE(nullptr, own);
    EXPECT_TRUE(ReleaseMutex(own));
    EXPECT_TRUE(FreeForAnotherThread(m_strName)) << "the nested holds were taken from the kernel";
    CloseHandle(own);
    // The holds are still given back (the last release finds the mutex no
    // longer owned, which is harmless) and the lock is usable again.
    for (int i = 2; i >= 0; --i) TsNamedLockRelease(nested[i]);
    TsNamedLockRelease(outer);
    TsLockHandle again = TsNamedLockAcquire(m_strName.c_str());
    EXPECT_NE(nullptr, again);
    EXPECT_FALSE(FreeForAnotherThread(m_strName));
    TsNamedLockRelease(again);
    EXPECT_TRUE(FreeForAnotherThread(m_strName));
}

TEST_F(LockWinTest, NamesAreCountedApartAndInAnyOrder) {
    const std::string other = m_strName + "_b";
    TsLockHandle a1 = TsNamedLockAcquire(m_strName.c_str());
    TsLockHandle b = TsNamedLockAcquire(other.c_str());
    TsLockHandle a2 = TsNamedLockAcquire(m_strName.c_str());
    ASSERT_TRUE(a1 && b && a2);
    TsNamedLockRelease(a1);  // not the innermost: the count is what matters
    EXPECT_FALSE(FreeForAnotherThread(m_strName));
    TsNamedLockRelease(a2);
    EXPECT_TRUE(FreeForAnotherThread(m_strName));
    EXPECT_FALSE(FreeForAnotherThread(other)) << "giving back one name freed another";
    TsNamedLockRelease(b);
    EXPECT_TRUE(FreeForAnotherThread(other));
}

TEST_F(LockWinTest, AnotherThreadCannotGiveBackTheOwnersHold) {
    TsLockHandle hold = TsNamedLockAcquire(m_strName.c_str());
    ASSERT_NE(nullptr, hold);
    std::thread([hold] { TsNamedLockRelease(hold); }).join();
    EXPECT_FALSE(FreeForAnotherThread(m_strName));
    // The owner's count is intact: one more hold and two give-backs free it.
    TsLockHandle again = TsNamedLockAcquire(m_strName.c_str());
    TsNamedLockRelease(again);
    EXPECT_FALSE(FreeForAnotherThread(m_strName));
    TsNamedLockRelease(hold);
    EXPECT_TRUE(FreeForAnotherThread(m_strName));
}

}  // namespace
