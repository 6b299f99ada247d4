// A process that loads a file into two stores and resets both, again and
// again, killed at random moments: each store is afterwards wholly as before
// or wholly as after, and a reader that takes no lock and parses the store
// files itself, running all the while, never sees one half changed.
//
// TOLVAR_BATCH_KILLS sets the number of kills (default 1000).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "TolvarDescribe.h"
#include "ini_engine.h"
#include "settings/settings_fixture.h"
#include "support/process.h"

namespace {

int Kills() {
    const char* env = std::getenv("TOLVAR_BATCH_KILLS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 1000;
}

struct Key {
    const char* section;
    const char* key;
    const char* loaded;  // as the load stores it
    const char* reset;   // as the reset stores it (the defaults)
};

// Every value differs between the two states.
const Key kUserKeys[] = {
    {"ZcfgSvc", "Interval", "40000", "30000"}, {"KDA", "HideAlerts", "1", "0"},
    {"KDA", "ImportPath", "\t a \t", "C:"},    {"KDA", "SelectedAdapter", "0a0b", "00"},
    {"EOU", "LaunchLowTime", "-2", "0"},
};
const Key kItKeys[] = {
    {"CHICKEN_BITS", "VOIP", "1", "0"},
    {"CHICKEN_BITS", "SecurityLevel", "2", "0"},
    {"CHICKEN_BITS", "CacheCredentials", "0", "1"},
    {"IT_SETTINGS", "DisableAllUI", "1", "0"},
};

const char kLoadText[] =
    "[ZcfgSvc]\r\nInterval=40000\r\n[KDA]\r\nHideAlerts=1\r\nImportPath=\"\t a \t\"\r\nSelectedAdapter=0A0B\r\n"
    "[EOU]\r\nLaunchLowTime=4294967294\r\n[CHICKEN_BITS]\r\nVOIP=1\r\nSecurityLevel=2\r\nCacheCredentials=0\r\n"
    "[IT_SETTINGS]\r\nDisableAllUI=1\r\n";

enum State { STATE_MISSING, STATE_LOADED, STATE_RESET, STATE_MIXED };

// What a store file holds, read as a program without the lock would.
template <size_t N>
State StateOf(const std::string& text, const Key (&keys)[N]) {
    if (text.empty()) return STATE_MISSING;
    size_t loaded = 0, reset = 0;
    for (const Key& k : keys) {
        std::string_view value;
        if (!TsIniFind(text, k.section, k.key, &value)) return STATE_MIXED;
        if (value == k.loaded) ++loaded;
        if (value == k.reset) ++reset;
    }
    if (loaded == N) return STATE_LOADED;
    if (reset == N) return STATE_RESET;
    return STATE_MIXED;
}

const char* Name(State s) {
    switch (s) {
        case STATE_MISSING:
            return "missing";
        case STATE_LOADED:
            return "loaded";
        case STATE_RESET:
            return "reset";
        case STATE_MIXED:
            break;
    }
    return "mixed";
}

}  // namespace

// Loads the file, then resets both stores, until it is killed. args: file,
// ready-file.
TS_CHILD(batch_looper) {
    if (args.size() != 2) return 2;
    CTolvarSettings s;
    for (unsigned long round = 1;; ++round) {
        TOLVAR_STORE_VALUE values[16];
        TOLVAR_DWORD count = 0;
        char problems[512];
        if (TolvarLoadFile(s, args[0].c_str(), values, 16, &count, problems, sizeof problems) != ERROR_SUCCESS) {
            std::fprintf(stderr, "load: %s", problems);
            return 10;
        }
        if (round == 1) TsTestWriteFile(args[1], "ready");
        if (TolvarResetStore(s, TOLVAR_STORE_USER, nullptr, 0, nullptr) != ERROR_SUCCESS) return 11;
        if (TolvarResetStore(s, TOLVAR_STORE_IT, nullptr, 0, nullptr) != ERROR_SUCCESS) return 12;
    }
}

class StoreBatchCrashTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Install();
    }
};

TEST_F(StoreBatchCrashTest, KilledLoadsAndResetsLeaveEachStoreBeforeOrAfter) {
    {
        // Both stores made from the defaults once.
        CTolvarSettings s;
        char text[TOLVAR_VALUE_TEXT_SIZE];
        ASSERT_EQ(TolvarGetValueText(s, SETTING_VOIP, text, sizeof text), ERROR_SUCCESS);
        ASSERT_EQ(TolvarGetValueText(s, SETTING_INTERVAL, text, sizeof text), ERROR_SUCCESS);
    }
    const std::string file = Path("load.ini");
    TsTestWriteFile(file, kLoadText);
    const std::string ready = Path("ready");

    // The reader takes no lock, as root reading a user's file or any reader
    // of the IT-policy file cannot.
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, mixes{0};
    std::string firstMix;
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string user = TsTestReadFile(m_strUser);
            const std::string it = TsTestReadFile(m_strIt);
            const State u = StateOf(user, kUserKeys);
            const State i = StateOf(it, kItKeys);
            reads += 2;
            if (u == STATE_MIXED || u == STATE_MISSING || i == STATE_MIXED || i == STATE_MISSING) {
                if (mixes++ == 0) firstMix = "per-user " + std::string(Name(u)) + ", IT-policy " + Name(i);
            }
        }
    });

    std::mt19937 rng(4242);
    const int kills = Kills();
    int whole = 0;
    int seen[2][4] = {{0}};
    for (int k = 0; k < kills && !HasFatalFailure(); ++k) {
        SCOPED_TRACE("kill " + std::to_string(k + 1));
        std::remove(ready.c_str());
        ChildProcess child = ChildProcess::Start("batch_looper", {file, ready});
        ASSERT_TRUE(child.Started());
        for (int waited = 0; !TsTestFileExists(ready) && waited < 30000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(TsTestFileExists(ready)) << "the child never completed a load";
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        child.Kill();
        const State u = StateOf(TsTestReadFile(m_strUser), kUserKeys);
        const State i = StateOf(TsTestReadFile(m_strIt), kItKeys);
        ++seen[0][u];
        ++seen[1][i];
        EXPECT_TRUE(u == STATE_LOADED || u == STATE_RESET) << "per-user store " << Name(u);
        EXPECT_TRUE(i == STATE_LOADED || i == STATE_RESET) << "IT-policy store " << Name(i);
        if ((u == STATE_LOADED || u == STATE_RESET) && (i == STATE_LOADED || i == STATE_RESET)) ++whole;
    }
    stop = true;
    reader.join();
    std::printf(
        "batch crash: %d of %d kills left both stores whole (per-user loaded %d, reset %d; IT-policy loaded %d, "
        "reset %d); the unlocked reader saw %ld mixed stores in %ld reads\n",
        whole, kills, seen[0][STATE_LOADED], seen[0][STATE_RESET], seen[1][STATE_LOADED], seen[1][STATE_RESET],
        mixes.load(), reads.load());
    EXPECT_EQ(whole, kills);
    EXPECT_EQ(mixes.load(), 0) << "first: " << firstMix;
    // Both states were met, or the kills did not land inside the work.
    EXPECT_GT(seen[0][STATE_LOADED], 0);
    EXPECT_GT(seen[0][STATE_RESET], 0);
}
