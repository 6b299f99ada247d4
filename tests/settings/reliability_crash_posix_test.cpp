// A process killed with SIGKILL while it writes a setting or repairs the
// user's file: afterwards every store is a whole file, the lock is free and
// the next operation succeeds.
//
// TOLVAR_CRASH_KILLS sets how many kills each mode runs (default 25).
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "settings/catalogue.h"
#include "settings/settings_fixture.h"
#include "settings/settings_lock.h"
#include "settings/store_text.h"
#include "support/process.h"

namespace {

int KillsPerMode() {
    const char* env = std::getenv("TOLVAR_CRASH_KILLS");
    int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 25;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Parses a store file; a key seen twice is kept with the marker "<twice>".
// Empty on success, else the fault.
std::string ParseStore(const std::string& text, std::map<std::string, std::string>* values) {
    if (text.empty()) return "empty file";
    std::map<std::string, int> counts;
    std::string fault = TsTestParseStore(text, values, &counts);
    for (const auto& c : counts) {
        if (c.second > 1) (*values)[c.first] = "<twice>";
    }
    return fault;
}

bool ValidForKind(SETTING_TYPE kind, const std::string& v) {
    switch (kind) {
        case SETTING_TYPE_BOOL:
            return v == "0" || v == "1";
        case SETTING_TYPE_DWORD: {
            size_t i = (!v.empty() && v[0] == '-') ? 1 : 0;
            if (i == v.size()) return false;
            for (; i < v.size(); ++i)
                if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
            return true;
        }
        case SETTING_TYPE_SZ:
            return v != "<twice>";
        case SETTING_TYPE_BINARY:
            if (v.size() % 2 != 0) return false;
            for (char c : v)
                if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            return true;
    }
    return false;
}

// A settings file (master or per-user) that holds every per-user setting once
// with a value of its kind; empty when it does, else the fault.
std::string WholeSettingsFile(const std::string& path) {
    std::map<std::string, std::string> values;
    std::string fault = ParseStore(TsTestReadFile(path), &values);
    if (!fault.empty()) return fault;
    size_t count = 0;
    const TsCatalogueEntry* all = TsCatalogueEntries(&count);
    for (size_t i = 0; i < count; ++i) {
        if (all[i].store != TS_STORE_USER) continue;
        auto it = values.find(Lower(std::string(all[i].section) + "/" + all[i].key));
        if (it == values.end()) return std::string("missing key ") + all[i].key;
        if (!ValidForKind(all[i].kind, it->second))
            return std::string("bad value of ") + all[i].key + ": " + it->second;
    }
    return std::string();
}

size_t CountTempFiles(const std::string& folder) {
    size_t n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::string(e->d_name).find(".tmp") != std::string::npos) ++n;
        }
        closedir(d);
    }
    return n;
}

// Runs op on another thread; a lock left held makes it time out, which
// fails the test instead of hanging it.
template <typename Op>
long WithinLivenessGuard(Op op) {
    auto run = std::async(std::launch::async, op);
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the settings lock was left held by the killed process";
        std::abort();  // the waiting thread can never finish
    }
    return run.get();
}

}  // namespace

// Changes settings of every kind and forces repairs without end, until it is
// killed. args: mode ("user": the user's file is deleted before a repair;
// "master": sometimes the master file too, so the repair rebuilds it),
// ready-file.
TS_CHILD(crash_looper) {
    if (args.size() != 2) return 2;
    const bool master = args[0] == "master";
    CTolvarSettings s;
    TsStorePaths paths;
    TsGetStorePaths(s, &paths);
    std::mt19937 rng(static_cast<unsigned>(getpid()));
    for (unsigned long seq = 1;; ++seq) {
        long r = ERROR_SUCCESS;
        switch (rng() % 6) {
            case 0:
                r = s.SetSetting(SETTING_HIDE_ALERTS, static_cast<int>(seq & 1));
                break;
            case 1:
                r = s.SetSetting(SETTING_LAUNCH_LOW_TIME, seq);
                break;
            case 2: {
                std::string text = "  crash-" + std::to_string(seq);
                r = s.SetSetting(SETTING_IMPORT_PATH, &text[0]);
                break;
            }
            case 3: {
                unsigned char bytes[16];
                for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
                r = s.SetSetting(SETTING_SELECTED_ADAPTER, bytes, sizeof bytes);
                break;
            }
            default: {
                // Deleting under the lock, then reading with the lock held
                // again, keeps the repair inside one hold.
                CSettingsLock lock;
                std::remove(paths.user);
                if (master && rng() % 2 == 0) std::remove(paths.master);
                int flag = -1;
                r = s.GetSetting(SETTING_ENABLE_EXCLUSION, &flag);
                break;
            }
        }
        if (r != ERROR_SUCCESS) return 10;
        if (seq == 1) TsTestWriteFile(args[1], "ready");
    }
}

class CrashTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Install();
    }
};

TEST_F(CrashTest, KilledWritersAndRepairersLeaveWholeStoresAndAFreeLock) {
    const int kills = KillsPerMode();
    {
        // Master and user file made once from the defaults.
        CTolvarSettings s;
        int flag = -1;
        ASSERT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag), ERROR_SUCCESS);
    }
    const std::string ready = Path("ready");
    const std::string userFolder = m_strUser.substr(0, m_strUser.find_last_of('/'));
    std::mt19937 rng(12345);
    for (const char* mode : {"user", "master"}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        const bool masterMode = std::string(mode) == "master";
        const std::string masterBefore = TsTestReadFile(m_strMaster);
        int survived = 0, masterHalfRebuilt = 0, userMissing = 0;
        for (int k = 0; k < kills && !HasFatalFailure(); ++k) {
            SCOPED_TRACE("kill " + std::to_string(k + 1));
            const int partsBefore =
                ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            std::remove(ready.c_str());
            ChildProcess child = ChildProcess::Start("crash_looper", {mode, ready});
            ASSERT_TRUE(child.Started());
            for (int waited = 0; !TsTestFileExists(ready) && waited < 30000; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(TsTestFileExists(ready)) << "the child never completed an operation";
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
            child.Kill();

            // The stores as the killed process left them: whole files only.
            if (TsTestFileExists(m_strUser)) {
                EXPECT_EQ(WholeSettingsFile(m_strUser), "") << "user's file";
            } else {
                ++userMissing;  // killed between deleting it and the copy
            }
            if (!masterMode) {
                EXPECT_EQ(TsTestReadFile(m_strMaster), masterBefore) << "the master file was changed";
            } else if (TsTestFileExists(m_strMaster)) {
                std::map<std::string, std::string> values;
                EXPECT_EQ(ParseStore(TsTestReadFile(m_strMaster), &values), "") << "master file";
                UserSettingsPeek peek{CUserSettings()};
                if (peek.Corrupted(m_strMaster) != 0) ++masterHalfRebuilt;
            }

            // The lock is free and the next operations succeed; a repair
            // brings back a sound master and a whole copy of it.
            long r = WithinLivenessGuard([this] {
                CTolvarSettings s;
                std::remove(m_strUser.c_str());
                int flag = -1;
                long got = s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag);
                if (got == ERROR_SUCCESS && flag != 0 && flag != 1) got = -2;
                if (got == ERROR_SUCCESS) got = s.SetSetting(SETTING_LAUNCH_HIGH_TIME, 77ul);
                unsigned long high = 0;
                if (got == ERROR_SUCCESS) got = s.GetSetting(SETTING_LAUNCH_HIGH_TIME, &high);
                if (got == ERROR_SUCCESS && high != 77ul) got = -3;
                return got;
            });
            EXPECT_EQ(r, ERROR_SUCCESS);
            UserSettingsPeek peek{CUserSettings()};
            EXPECT_EQ(peek.Corrupted(m_strMaster), 0u);
            EXPECT_EQ(WholeSettingsFile(m_strMaster), "") << "master file after the repair";
            EXPECT_EQ(WholeSettingsFile(m_strUser), "") << "user's file after the repair";
            if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == partsBefore)
                ++survived;
        }
        std::printf(
            "crash (%s): %d of %d kills survived; user's file missing after %d, master half rebuilt after %d; "
            "%zu temporary files left by killed writes\n",
            mode, survived, kills, userMissing, masterHalfRebuilt,
            CountTempFiles(userFolder) + CountTempFiles(m_strBin));
        EXPECT_EQ(survived, kills);
        // The rebuild and its stamp are one atomic replace: a kill leaves the
        // old master file or the whole new one, never some of the defaults.
        EXPECT_EQ(masterHalfRebuilt, 0);
    }
    // The next writer of each store removes what the killed writers left.
    {
        CTolvarSettings s;
        ASSERT_EQ(s.SetSetting(SETTING_LAUNCH_HIGH_TIME, 78ul), ERROR_SUCCESS);
        CUserSettings master;
        master.SetChecksum(m_strMaster.c_str());
    }
    EXPECT_EQ(CountTempFiles(userFolder), 0u) << "in the per-user folder";
    EXPECT_EQ(CountTempFiles(m_strBin), 0u) << "in the bin folder";
}
