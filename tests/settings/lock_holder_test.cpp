// The settings lock as the settings object uses it: nested holds on one
// thread, holds given back on every way out, and real processes writing at
// the same time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "profile.h"
#include "settings/settings_fixture.h"
#include "settings/settings_lock.h"
#include "support/process.h"

namespace {

// True when another thread can take and give back the lock; a lock left held
// makes it time out instead of hanging the test.
bool LockIsFree() {
    auto probe = std::async(std::launch::async, [] {
        CSettingsLock lock;
        return lock.IsHeld();
    });
    if (probe.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the settings lock was left held";
        std::abort();  // the probe thread can never finish
    }
    return probe.get();
}

}  // namespace

class LockHolderTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Install();
    }
};

TEST_F(LockHolderTest, ARepairFourHoldsDeepLeavesTheLockFree) {
    // No master and no user file: the read, its repaired read, the copy and
    // the copy's retry each take a hold on this thread.
    CTolvarSettings s;
    int flag = -1;
    EXPECT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag), ERROR_SUCCESS);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(LockIsFree());
}

TEST_F(LockHolderTest, HoldsAreGivenBackOnEveryWayOut) {
    {
        CSettingsLock outer;
        ASSERT_TRUE(outer.IsHeld());
        CSettingsLock inner;
        EXPECT_TRUE(inner.IsHeld());
        inner.Unlock();
        inner.Unlock();  // a second call gives nothing back
        EXPECT_FALSE(inner.IsHeld());
    }
    EXPECT_TRUE(LockIsFree());
    try {
        CSettingsLock lock;
        CSettingsLock again;
        throw std::runtime_error("out of memory while building a text");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(LockIsFree());
}

// Writes its own setting many times, each write a whole change.
TS_CHILD(settings_writer) {
    const bool number = !args.empty() && args[0] == "number";
    CTolvarSettings s;
    for (unsigned long i = 1; i <= 60; ++i) {
        long r = number ? s.SetSetting(SETTING_LAUNCH_HIGH_TIME, i) : s.SetSetting(SETTING_LAUNCH_LOW_TIME, i * 2);
        if (r != ERROR_SUCCESS) return 10;
    }
    return 0;
}

TEST_F(LockHolderTest, TwoProcessesWritingAtOnceLoseNothing) {
    CTolvarSettings s;
    int flag = -1;
    ASSERT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag), ERROR_SUCCESS);  // provisions the user's file
    ChildProcess a = ChildProcess::Start("settings_writer", {"number"});
    ChildProcess b = ChildProcess::Start("settings_writer", {"low"});
    ASSERT_TRUE(a.Started());
    ASSERT_TRUE(b.Started());
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    unsigned long high = 0, low = 0;
    EXPECT_EQ(s.GetSetting(SETTING_LAUNCH_HIGH_TIME, &high), ERROR_SUCCESS);
    EXPECT_EQ(s.GetSetting(SETTING_LAUNCH_LOW_TIME, &low), ERROR_SUCCESS);
    EXPECT_EQ(high, 60ul);
    EXPECT_EQ(low, 120ul);
    EXPECT_TRUE(LockIsFree());
}
