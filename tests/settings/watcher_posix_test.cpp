// The watch on a machine several people share, and when the bus or the
// inotify queue fails it.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TolvarWatch.h"
#include "broadcast.h"
#include "ini_engine.h"
#include "settings/settings_fixture.h"
#include "settings/settings_lock.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/unix_users.h"
#include "support/watch_collector.h"

namespace {
// Bounds the polling loops of this file, which leave as soon as their condition holds, so the full
// minute is spent only when something failed.
const auto kLiveness = std::chrono::seconds(60);

// Any failure of stat counts as absent, a folder the caller may not search included.
bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits until the file holds the text; false after the liveness limit.
bool WaitForText(const std::string& path, const std::string& text) {
    // Each round reads the whole file again, so text that was only half written in one round is
    // found in a later one. The steady clock keeps the limit right when the wall clock is changed.
    const auto deadline = std::chrono::steady_clock::now() + kLiveness;
    while (std::chrono::steady_clock::now() < deadline) {
        if (TsTestReadFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Edits the file without going through CTolvarSettings, so no broadcast tells of the change and a
// watcher can learn of it from the file alone. When TsIniSet fails, nothing is written.
bool SetByHand(const std::string& path, const char* section, const char* key, const char* value) {
    std::string text = TsTestReadFile(path);
    return TsIniSet(&text, section, key, value) && TsTestWriteFile(path, text);
}
}  // namespace

// Watches as the user it runs as and prints each delivery as "setting value
// source", after "ready <status>", until the file args[0] appears.
TS_CHILD(watch_listener) {
    // The exit code tells the parent what happened: 2 for wrong arguments, 3 for a watch that did
    // not start (its reason is on stderr), 0 otherwise.
    if (args.size() != 1) return 2;
    WatchCollector events;
    CTolvarWatcher watcher;
    if (watcher.Start(TOLVAR_WATCH_ON_THREAD, WatchCollector::Callback, &events) != ERROR_SUCCESS) {
        fprintf(stderr, "%s\n", watcher.GetErrorText());
        return 3;
    }
    printf("ready %d\n", watcher.GetStatus());
    // Output that goes to a file is buffered in full, so without the flush the parent polling that
    // file would not see the line until this process ends.
    fflush(stdout);
    // The limit ends this process even when the parent failed before it could write the stop file.
    const auto deadline = std::chrono::steady_clock::now() + kLiveness;
    while (!FileExists(args[0]) && std::chrono::steady_clock::now() < deadline) {
        for (const DeliveredChange& e : events.Take())
            printf("%u %u %d\n", static_cast<unsigned>(e.setting), static_cast<unsigned>(e.value), e.source);
        fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Stopping comes before the last Take, so that what was delivered since the loop's last round
    // is still printed.
    watcher.Stop();
    for (const DeliveredChange& e : events.Take())
        printf("%u %u %d\n", static_cast<unsigned>(e.setting), static_cast<unsigned>(e.value), e.source);
    return 0;
}

class WatcherPosixTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        ASSERT_TRUE(m_stBus.Start(m_strRoot)) << "cannot start a session bus";
        Install(false);
        CTolvarSettings s;  // builds the stores a watch compares with
        int flag = 0;
        // The values are not used. One setting lives in the per-user file and the other in the IT
        // file, so the two reads touch both stores.
        ASSERT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag));
        ASSERT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_DISABLE_ALL_UI, &flag));
        m_strUser = PathsOf(s).user;
    }

    // A member, so that a test can kill the bus and start it again while a watcher runs.
    SessionBus m_stBus;
};

TEST_F(WatcherPosixTest, RootsPolicyWriteReachesAnotherUsersWatcherOnce) {
    TS_TEST_REQUIRE_ROOT();
    TsTestUser alice;
    std::string why;
    ASSERT_TRUE(alice.Create(&why)) << why;
    const std::string home = Path("alice");
    ASSERT_TRUE(alice.MakeFolder(home, 0700));
    const std::string out = Path("listener.out"), err = Path("listener.err"), stop = Path("listener.stop");
    TsTestUserProcess listener;
    ASSERT_TRUE(listener.Start(&alice, {TsTestRunnableByOthers(TsTestSelfExe()), "--ts-child=watch_listener", stop},
                               alice.Environment(home), out, err));
    // The write below has to wait for this line: a change made before the watch started would be
    // part of what it compares with, and never be delivered.
    ASSERT_TRUE(WaitForText(out, "ready ")) << TsTestReadFile(err);

    CTolvarSettings root;
    int disabled = 0;
    // The present value is read first so that the write is sure to change it: 0 becomes 1,
    // anything else becomes 0.
    ASSERT_EQ(ERROR_SUCCESS, root.GetSetting(SETTING_DISABLE_ALL_UI, &disabled));
    ASSERT_EQ(ERROR_SUCCESS, root.SetSetting(SETTING_DISABLE_ALL_UI, disabled ? 0 : 1));
    // The same form as the listener's printf, newline included, so that it can be compared with
    // the output as a whole.
    const std::string expected = std::to_string(SETTING_DISABLE_ALL_UI) + " " + std::to_string(disabled ? 0 : 1) + " " +
                                 std::to_string(TOLVAR_WATCH_FROM_IT_FILE) + "\n";
    EXPECT_TRUE(WaitForText(out, expected)) << TsTestReadFile(out) << TsTestReadFile(err);
    // Leaves time for a second delivery of the same change, which would make the exact comparison
    // at the end fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(TsTestWriteFile(stop, ""));
    EXPECT_EQ(0, listener.Wait(60000)) << TsTestReadFile(err);
    // Alice has no session bus: her watcher hears the files alone.
    EXPECT_EQ("ready " + std::to_string(TOLVAR_WATCH_FILES_ONLY) + "\n" + expected, TsTestReadFile(out));
}

TEST_F(WatcherPosixTest, ALostBusIsFoundAgainAndSaysChangesMayHaveBeenMissed) {
    WatchCollector events;
    CTolvarWatcher watcher;
    ASSERT_EQ(ERROR_SUCCESS, watcher.Start(TOLVAR_WATCH_ON_THREAD, WatchCollector::Callback, &events));
    ASSERT_EQ(TOLVAR_WATCH_RECEIVING, watcher.GetStatus());
    m_stBus.Kill();
    const auto deadline = std::chrono::steady_clock::now() + kLiveness;
    // The watcher notices the loss some time after Kill returns, so the status is polled.
    while (watcher.GetStatus() != TOLVAR_WATCH_RECONNECTING && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(TOLVAR_WATCH_RECONNECTING, watcher.GetStatus());
    EXPECT_NE(std::string::npos, std::string(watcher.GetErrorText()).find("bus was lost")) << watcher.GetErrorText();
    // Meanwhile the files still tell.
    ASSERT_TRUE(SetByHand(m_strUser, "KDA", "HideAlerts", "1"));
    // WaitFor leaves the delivery in the collector, where it is counted again at the end as
    // seen[0].
    ASSERT_TRUE(events.WaitFor(SETTING_HIDE_ALERTS, TOLVAR_WATCH_FROM_USER_FILE));

    ASSERT_TRUE(m_stBus.Start(m_strRoot));
    ASSERT_TRUE(events.WaitFor(SETTINGS_RESET_NOTIFY, TOLVAR_WATCH_FROM_BROADCAST));
    EXPECT_EQ(TOLVAR_WATCH_RECEIVING, watcher.GetStatus());
    EXPECT_STREQ("", watcher.GetErrorText());
    // 407 is SETTING_HIDE_TRAY_ICON, which the child sets to 1. Its arrival as a broadcast shows
    // that the new connection carries signals, not just that the status says so.
    ChildProcess writer = ChildProcess::Start("watch_writer", {"407"});
    ASSERT_EQ(0, writer.Wait());
    ASSERT_TRUE(events.WaitFor(SETTING_HIDE_TRAY_ICON, TOLVAR_WATCH_FROM_BROADCAST));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::vector<DeliveredChange> seen = events.Take();
    // The file edit, the reset and the writer's broadcast, in that order. A fourth would mean that
    // the writer's change was also delivered from the file.
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(static_cast<DWORD>(SETTINGS_RESET_NOTIFY), seen[1].setting);
    EXPECT_EQ(0u, seen[1].value);
}

TEST_F(WatcherPosixTest, WithoutABusTheFilesAloneAreWatched) {
    SessionBus nowhere;
    // Must come before Start, as the fixture's own bus is already running by now.
    nowhere.PointNowhere(m_strRoot);
    WatchCollector events;
    CTolvarWatcher watcher;
    // A missing bus does not make Start fail; only the status and the error text tell of it.
    ASSERT_EQ(ERROR_SUCCESS, watcher.Start(TOLVAR_WATCH_ON_THREAD, WatchCollector::Callback, &events));
    EXPECT_EQ(TOLVAR_WATCH_FILES_ONLY, watcher.GetStatus());
    EXPECT_NE(std::string::npos, std::string(watcher.GetErrorText()).find("no session bus")) << watcher.GetErrorText();
    ASSERT_TRUE(SetByHand(m_strUser, "KDA", "HideAlerts", "1"));
    ASSERT_TRUE(events.WaitFor(SETTING_HIDE_ALERTS, TOLVAR_WATCH_FROM_USER_FILE));
    // A write of this very process, which no bus carries, comes from the file.
    CTolvarSettings s;
    ASSERT_EQ(ERROR_SUCCESS, s.SetSetting(SETTING_HIDE_INFORMATION, 1));
    ASSERT_TRUE(events.WaitFor(SETTING_HIDE_INFORMATION, TOLVAR_WATCH_FROM_USER_FILE));
}

TEST_F(WatcherPosixTest, AnOverflowedQueueIsMadeUpForByReadingAgain) {
    WatchCollector events;
    CTolvarWatcher watcher;
    ASSERT_EQ(ERROR_SUCCESS, watcher.Start(TOLVAR_WATCH_ON_THREAD, WatchCollector::Callback, &events));
    // The watcher's thread is held in the callback of a broadcast that
    // changed no file (so no look at a file is pending) while the queue fills.
    events.Hold(true);
    TsPostBroadcast(TsRegisterBroadcastMessage(TS_SETTING_CHANGED_MSG_NAME), SETTING_HIDE_ALERTS, 1);
    // From here the watcher's thread sits in the held callback and takes nothing from the inotify
    // queue. Noise written earlier could still be drained.
    ASSERT_TRUE(events.WaitFor(SETTING_HIDE_ALERTS, TOLVAR_WATCH_FROM_BROADCAST));
    // Stays in use when the file below cannot be opened.
    long limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    const std::string folder = m_strUser.substr(0, m_strUser.find_last_of('/'));
    // Two names in turn, as the kernel merges an event with the same one
    // queued just before it.
    for (long i = 0; i < limit + 100; ++i) {
        // Each write raises at least one event, so with a limit of 16384 the 16484 writes overfill
        // the queue, and the kernel drops what no longer fits.
        ASSERT_TRUE(TsTestWriteFile(folder + (i % 2 ? "/noise.a" : "/noise.b"), ""));
    }
    // Written while the queue is full, so its own event is lost and only reading the store again
    // can reveal it. It therefore has to come before the callback is released.
    ASSERT_TRUE(SetByHand(m_strUser, "KDA", "HideTrayIcon", "7"));
    events.Hold(false);
    ASSERT_TRUE(events.WaitFor(SETTING_HIDE_TRAY_ICON, TOLVAR_WATCH_FROM_USER_FILE));
    // The broadcast that held the thread is in the list too, so other settings are passed over.
    // The wait above has made sure that at least one entry is checked.
    for (const DeliveredChange& e : events.Take()) {
        if (e.setting == static_cast<DWORD>(SETTING_HIDE_TRAY_ICON)) {
            EXPECT_EQ(7u, e.value);
        }
    }
}
