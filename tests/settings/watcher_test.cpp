// The watch API against real announcements: from another process, from this
// one, and from edits that bypass the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

#include "TolvarWatch.h"
#include "ini_engine.h"
#include "settings/catalogue.h"
#include "settings/settings_fixture.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/watch_collector.h"

namespace {
// Long enough for a loaded machine; a lost announcement fails, not hangs.
const auto kLiveness = std::chrono::seconds(60);
// Well past the watcher's hold-back of a change seen in a file.
const auto kFileSettles = std::chrono::milliseconds(600);

// Waits for the descriptor without limit: true when it became ready.
bool WaitReady(TOLVAR_WATCH_DESCRIPTOR d, int timeoutMs) {
#if defined(_WIN32)
    return WaitForSingleObject(d, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
#else
    struct pollfd p = {d, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
#endif
}

// The per-user store's text with one key set by hand; "" when it has no
// such section to set it in.
std::string WithValue(const std::string& text, const char* section, const char* key, const std::string& value) {
    std::string edited = text;
    return TsIniSet(&edited, section, key, value) ? edited : std::string();
}

// The catalogued settings of the per-user store that have a key there.
std::vector<const TsCatalogueEntry*> UserEntries() {
    std::vector<const TsCatalogueEntry*> out;
    size_t count = 0;
    const TsCatalogueEntry* all = TsCatalogueEntries(&count);
    for (size_t i = 0; i < count; ++i) {
        if (all[i].store == TS_STORE_USER && all[i].section) out.push_back(&all[i]);
    }
    return out;
}

// The text with every per-user setting given another value.
std::string EveryUserValueChanged(const std::string& text) {
    std::string edited = text;
    for (const TsCatalogueEntry* e : UserEntries()) {
        std::string_view old;
        const std::string was = TsIniFind(edited, e->section, e->key, &old) ? std::string(old) : "";
        if (!TsIniSet(&edited, e->section, e->key, was + "7")) return std::string();
    }
    return edited;
}

// Moves a file over another, as an editor saving by rename does.
bool MoveOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}
}  // namespace

// Writes one flag from another process, as a program of the suite does.
TS_CHILD(watch_writer) {
    CTolvarSettings s(args.size() > 1 && args[1] == "admin" ? IT_SETTING_LOC_IT_ADMIN : IT_SETTING_LOC_DEFAULT);
    return s.SetSetting(static_cast<TOLVAR_SETTING>(std::stoi(args[0])), 1) == ERROR_SUCCESS ? 0 : 1;
}

class WatcherTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        ASSERT_TRUE(m_stBus.Start(m_strRoot)) << "cannot start a session bus";
        Install();
        // The per-user file and its folder exist before any watch starts.
        // Its 999 is awaited here: the bus may route a signal after a match
        // that another connection adds later, so a watch started at once
        // could still receive it.
        WatchCollector provisioned;
        CTolvarWatcher watcher;
        ASSERT_EQ(ERROR_SUCCESS, watcher.Start(TOLVAR_WATCH_ON_THREAD, WatchCollector::Callback, &provisioned))
            << watcher.GetErrorText();
        CTolvarSettings s;
        int flag = 0;
        ASSERT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag));
        ASSERT_TRUE(provisioned.WaitFor(SETTINGS_RESET_NOTIFY));
    }

    // A later announcement from this process: every broadcast posted before
    // it has been delivered once it arrives; a change seen in a file, which
    // is held back a moment for its broadcast, some time later.
    void Barrier(WatchCollector& collected, CTolvarWatcher* polled = nullptr) {
        CTolvarSettings s;
        ASSERT_EQ(ERROR_SUCCESS, s.SetSetting(SETTING_OOBE_LAUNCHED_ONCE, 1));
        if (polled) {
            const auto deadline = std::chrono::steady_clock::now() + kLiveness;
            while (!Contains(collected, SETTING_OOBE_LAUNCHED_ONCE) && std::chrono::steady_clock::now() < deadline) {
                if (WaitReady(polled->GetDescriptor(), 100)) polled->Dispatch();
            }
        }
        ASSERT_TRUE(collected.WaitFor(SETTING_OOBE_LAUNCHED_ONCE));
        const auto settled = std::chrono::steady_clock::now() + kFileSettles;
        while (std::chrono::steady_clock::now() < settled) {
            if (polled && WaitReady(polled->GetDescriptor(), 50)) polled->Dispatch();
            if (!polled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    static bool Contains(WatchCollector& collected, DWORD setting) {
        std::vector<DeliveredChange> all = collected.Take();
        bool found = false;
        for (const DeliveredChange& s : all) found = found || s.setting == setting;
        // Put them back for the caller to inspect.
        for (const DeliveredChange& s : all) WatchCollector::Callback(s.setting, s.value, s.source, &collected);
        return found;
    }

    // The announcements, without the barrier's.
    static std::vector<DeliveredChange> WithoutBarrier(WatchCollector& collected) {
        std::vector<DeliveredChange> out;
        for (const DeliveredChange& s : collected.Take()) {
            if (s.setting != SETTING_OOBE_LAUNCHED_ONCE) out.push_back(s);
        }
        return out;
    }

    SessionBus m_stBus;
};

TEST_F(WatcherTest, AnAnnouncedWriteIsSeenOnceAndAnUnannouncedOneFromTheFile) {
    WatchCollector collected;
    CTolvarWatcher watcher;
    ASSERT_EQ(ERROR_SUCCESS, watcher.Start(TOLVAR_WATCH_ON_THREAD, WatchCollector::Callback, &collected))
        << watcher.GetErrorText();
    EXPECT_EQ(TOLVAR_WATCH_RECEIVING, watcher.GetStatus());
    EXPECT_STREQ("", watcher.GetErrorText());
    ChildProcess writer = ChildProcess::Start("watch_writer", {"407"});
    ASSERT_EQ(0, writer.Wait());
    Barrier(collected);
    // The IT-administration tool announces nothing: its write is news the
    // file alone brings.
    ChildProcess admin = ChildProcess::Start("watch_writer", {"408", "admin"});
    ASSERT_EQ(0, admin.Wait());
    ASSERT_TRUE(collected.WaitFor(SETTING_HIDE_ALERTS));
    Barrier(collected);
    std::vector<DeliveredChange> seen = WithoutBarrier(collected);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(static_cast<DWORD>(SETTING_HIDE_TRAY_ICON), seen[0].setting);
    EXPECT_EQ(1u, seen[0].value);
    EXPECT_EQ(TOLVAR_WATCH_FROM_BROADCAST, seen[0].source);
    EXPECT_NE(std::this_thread::get_id(), seen[0].thread);
    EXPECT_EQ(static_cast<DWORD>(SETTING_HIDE_ALERTS), seen[1].setting);
    EXPECT_EQ(1u, seen[1].value);
    EXPECT_EQ(TOLVAR_WATCH_FROM_USER_FILE, seen[1].source);
}

TEST_F(WatcherTest, OutsideEditsArriveAsTheSettingsTheyChanged) {
    CTolvarSettings s;
    int shown = 0;
    ASSERT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_HIDE_TRAY_ICON, &shown));
    struct Case {
        const char* name;
        // The edit, given the file and its text; false when it failed.
        bool (*edit)(const std::string& path, const std::string& text, int shown);
        // What arrives: the setting and value, or nothing (0).
        DWORD setting;
        bool flipped;  // the value is the flag flipped; otherwise 0 for 999
    };
    const Case cases[] = {
        {"one value written in place",
         [](const std::string& path, const std::string& text, int flag) {
             return TsTestWriteFile(path, WithValue(text, "KDA", "HideTrayIcon", flag ? "0" : "1"));
         },
         SETTING_HIDE_TRAY_ICON, true},
        {"one value, replaced by an editor's rename",
         [](const std::string& path, const std::string& text, int flag) {
             const std::string copy = path + ".new";
             return TsTestWriteFile(copy, WithValue(text, "KDA", "HideTrayIcon", flag ? "0" : "1")) &&
                    MoveOver(copy, path);
         },
         SETTING_HIDE_TRAY_ICON, true},
        {"the same bytes written again (times alone)",
         [](const std::string& path, const std::string& text, int) { return TsTestWriteFile(path, text); }, 0, false},
        {"a comment added",
         [](const std::string& path, const std::string& text, int) {
             return TsTestWriteFile(path, text + "; edited\r\n");
         },
         0, false},
        {"more settings changed than are listed",
         [](const std::string& path, const std::string& text, int) {
             const std::string edited = EveryUserValueChanged(text);
             return !edited.empty() && TsTestWriteFile(path, edited);
         },
         SETTINGS_RESET_NOTIFY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = TsTestReadFile(m_strUser);
        ASSERT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_HIDE_TRAY_ICON, &shown));
        WatchCollector collected;
        CTolvarWatcher watcher;
        ASSERT_EQ(ERROR_SUCCESS, watcher.Start(TOLVAR_WATCH_ON_THREAD, WatchCollector::Callback, &collected))
            << watcher.GetErrorText();
        ASSERT_TRUE(c.edit(m_strUser, before, shown));
        if (c.setting) {
            ASSERT_TRUE(collected.WaitFor(c.setting));
        }
        Barrier(collected);
        std::vector<DeliveredChange> seen = WithoutBarrier(collected);
        if (!c.setting) {
            EXPECT_TRUE(seen.empty()) << seen.size() << " delivered, the first " << seen[0].setting;
        } else {
            ASSERT_EQ(1u, seen.size());
            EXPECT_EQ(c.setting, seen[0].setting);
            EXPECT_EQ(c.flipped ? static_cast<DWORD>(shown ? 0 : 1) : 0u, seen[0].value);
            EXPECT_EQ(TOLVAR_WATCH_FROM_USER_FILE, seen[0].source);
        }
        watcher.Stop();
        // The next case starts from a sound store.
        ASSERT_TRUE(TsTestWriteFile(m_strUser, before));
    }
}

TEST_F(WatcherTest, ARemovedStoreIsAStoreReset) {
    WatchCollector collected;
    CTolvarWatcher watcher;
    ASSERT_EQ(ERROR_SUCCESS, watcher.Start(TOLVAR_WATCH_ON_THREAD, WatchCollector::Callback, &collected));
    const std::string before = TsTestReadFile(m_strUser);
    ASSERT_EQ(0, std::remove(m_strUser.c_str()));
    ASSERT_TRUE(collected.WaitFor(SETTINGS_RESET_NOTIFY));
    std::vector<DeliveredChange> seen = collected.Take();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(TOLVAR_WATCH_FROM_USER_FILE, seen[0].source);
    EXPECT_EQ(0u, seen[0].value);
}

TEST_F(WatcherTest, AFilterPassesItsSettingsAndEveryStoreReset) {
    WatchCollector collected;
    CTolvarWatcher watcher;
    const TOLVAR_SETTING wanted[] = {SETTING_HIDE_ALERTS, SETTING_OOBE_LAUNCHED_ONCE};
    ASSERT_EQ(ERROR_SUCCESS, watcher.SetFilter(wanted, 2));
    ASSERT_EQ(ERROR_SUCCESS, watcher.Start(TOLVAR_WATCH_ON_THREAD, WatchCollector::Callback, &collected));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, watcher.SetFilter(wanted, 1));
    CTolvarSettings s;
    ASSERT_EQ(ERROR_SUCCESS, s.SetSetting(SETTING_HIDE_TRAY_ICON, 1));
    ASSERT_EQ(ERROR_SUCCESS, s.SetSetting(SETTING_HIDE_ALERTS, 1));
    // A hand edit of a setting not asked for, then one of every setting.
    ASSERT_TRUE(TsTestWriteFile(m_strUser, WithValue(TsTestReadFile(m_strUser), "KDA", "HideInformation", "7")));
    std::this_thread::sleep_for(kFileSettles);
    ASSERT_TRUE(TsTestWriteFile(m_strUser, EveryUserValueChanged(TsTestReadFile(m_strUser))));
    ASSERT_TRUE(collected.WaitFor(SETTINGS_RESET_NOTIFY));
    Barrier(collected);
    // The signal and the file event travel apart: either may come first.
    std::vector<DeliveredChange> seen = WithoutBarrier(collected);
    std::vector<DWORD> settings;
    for (const DeliveredChange& one : seen) settings.push_back(one.setting);
    std::sort(settings.begin(), settings.end());
    EXPECT_EQ(std::vector<DWORD>({SETTING_HIDE_ALERTS, SETTINGS_RESET_NOTIFY}), settings);
}

TEST_F(WatcherTest, TheDescriptorModeDeliversOnThePollingThread) {
    WatchCollector collected;
    CTolvarWatcher watcher;
    EXPECT_EQ(TOLVAR_WATCH_NO_DESCRIPTOR, watcher.GetDescriptor());
    ASSERT_EQ(ERROR_SUCCESS, watcher.Start(TOLVAR_WATCH_ON_DISPATCH, WatchCollector::Callback, &collected));
    ASSERT_NE(TOLVAR_WATCH_NO_DESCRIPTOR, watcher.GetDescriptor());
    EXPECT_FALSE(WaitReady(watcher.GetDescriptor(), 0)) << "ready with nothing queued";
    ChildProcess writer = ChildProcess::Start("watch_writer", {"408"});
    ASSERT_EQ(0, writer.Wait());
    Barrier(collected, &watcher);
    std::vector<DeliveredChange> seen = WithoutBarrier(collected);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(static_cast<DWORD>(SETTING_HIDE_ALERTS), seen[0].setting);
    EXPECT_EQ(std::this_thread::get_id(), seen[0].thread);
    EXPECT_TRUE(watcher.Dispatch());
    EXPECT_FALSE(WaitReady(watcher.GetDescriptor(), 0)) << "still ready after everything was dispatched";
}

TEST_F(WatcherTest, StopEndsAWatchThatIsBlockedWaiting) {
    // A thread of the program blocked on the descriptor wakes and sees it.
    {
        WatchCollector collected;
        CTolvarWatcher watcher;
        ASSERT_EQ(ERROR_SUCCESS, watcher.Start(TOLVAR_WATCH_ON_DISPATCH, WatchCollector::Callback, &collected));
        BOOL running = TRUE;
        std::thread loop([&]() {
            while (running) {
                if (WaitReady(watcher.GetDescriptor(), -1)) running = watcher.Dispatch();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        watcher.Stop();
        loop.join();
        EXPECT_FALSE(running);
    }
    // The watcher's own thread, idle, ends at Stop from another thread.
    {
        WatchCollector collected;
        CTolvarWatcher watcher;
        ASSERT_EQ(ERROR_SUCCESS, watcher.Start(TOLVAR_WATCH_ON_THREAD, WatchCollector::Callback, &collected));
        std::thread stopper([&]() { watcher.Stop(); });
        stopper.join();
        CTolvarSettings s;
        ASSERT_EQ(ERROR_SUCCESS, s.SetSetting(SETTING_HIDE_ALERTS, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(collected.Take().empty()) << "delivered after Stop";
        EXPECT_EQ(ERROR_INVALID_PARAMETER, watcher.Start(TOLVAR_WATCH_ON_THREAD, WatchCollector::Callback, &collected));
    }
}

// Stop from inside the callback ends the watch after that call.
TEST_F(WatcherTest, StopFromTheCallback) {
    struct Context {
        CTolvarWatcher* watcher;
        WatchCollector collected;
    } context;
    CTolvarWatcher watcher;
    context.watcher = &watcher;
    auto callback = [](DWORD setting, DWORD value, int source, void* p) {
        Context* c = static_cast<Context*>(p);
        WatchCollector::Callback(setting, value, source, &c->collected);
        c->watcher->Stop();
    };
    ASSERT_EQ(ERROR_SUCCESS, watcher.Start(TOLVAR_WATCH_ON_THREAD, callback, &context));
    CTolvarSettings s;
    ASSERT_EQ(ERROR_SUCCESS, s.SetSetting(SETTING_HIDE_ALERTS, 1));
    ASSERT_TRUE(context.collected.WaitFor(SETTING_HIDE_ALERTS));
    ASSERT_EQ(ERROR_SUCCESS, s.SetSetting(SETTING_HIDE_INFORMATION, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1u, context.collected.Take().size());
}

TEST_F(WatcherTest, StartRefusals) {
    CTolvarWatcher watcher;
    WatchCollector collected;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, watcher.Start(TOLVAR_WATCH_ON_THREAD, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              watcher.Start(static_cast<TOLVAR_WATCH_MODE>(7), WatchCollector::Callback, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, watcher.SetFilter(nullptr, 1));
    EXPECT_EQ(TOLVAR_WATCH_NOT_RUNNING, watcher.GetStatus());
    EXPECT_EQ(TOLVAR_WATCH_NOT_RUNNING, TolvarWatchGetStatus(nullptr));
}
