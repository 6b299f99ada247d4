// Writers killed with TerminateProcess at random moments: afterwards every
// store is whole, each value is the one it held before the kill or a newer
// one, the lock is free, and the next writer removes the copies the killed
// ones left.
//
// TOLVAR_CRASH_KILLS sets how many kills the test runs (default 250).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "profile.h"
#include "settings/settings_fixture.h"
#include "settings/settings_lock.h"
#include "settings/store_text.h"
#include "support/process.h"

namespace {

const int kBatchKeys = 40;

int Kills() {
    const char* env = std::getenv("TOLVAR_CRASH_KILLS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 250;
}

// The number after prefix in text, or -1 when text is not prefix and digits.
long long NumberAfter(const std::string& text, const std::string& prefix) {
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() == prefix.size()) return -1;
    long long n = 0;
    for (size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

// The sequence number the writer puts into the four bytes of the binary
// setting, lowest byte first.
long long BinarySequence(const std::string& hex) {
    if (hex.size() != 8) return -1;
    long long n = 0;
    for (int i = 3; i >= 0; --i) n = n * 256 + std::stoll(hex.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16);
    return n;
}

size_t CountCopies(const std::string& folder) {
    size_t n = 0;
    for (const std::string& name : TsTestFolderEntries(folder)) {
        if (name.find(".tmp-") != std::string::npos) ++n;
    }
    return n;
}

}  // namespace

// Writes settings of every kind to the user's file and 40-value batches to a
// store of its own without end, until it is killed. Each round writes its
// sequence number as a number, then as one other value; the numbers go on
// from the one a previous writer left, so a value never goes back unless a
// store lost it. args: ready-file, batch store.
TS_CHILD(win_crash_writer) {
    if (args.size() != 2) return 2;
    CTolvarSettings s;
    unsigned long base = 0;
    if (s.GetSetting(SETTING_LAUNCH_LOW_TIME, &base) != ERROR_SUCCESS) return 3;
    for (unsigned long seq = base + 1;; ++seq) {
        long r = s.SetSetting(SETTING_LAUNCH_LOW_TIME, seq);
        switch (seq % 4) {
            case 0: {
                std::string text = "crash-" + std::to_string(seq);
                if (r == ERROR_SUCCESS) r = s.SetSetting(SETTING_IMPORT_PATH, &text[0]);
                break;
            }
            case 1: {
                unsigned char bytes[4] = {static_cast<unsigned char>(seq), static_cast<unsigned char>(seq >> 8),
                                          static_cast<unsigned char>(seq >> 16), static_cast<unsigned char>(seq >> 24)};
                if (r == ERROR_SUCCESS) r = s.SetSetting(SETTING_SELECTED_ADAPTER, bytes, sizeof bytes);
                break;
            }
            case 2:
                if (r == ERROR_SUCCESS) r = s.SetSetting(SETTING_HIDE_ALERTS, static_cast<int>(seq & 1));
                break;
            default: {
                CSettingsLock lock;
                CProfileBatch batch(args[1].c_str());
                const std::string value = std::to_string(seq);
                for (int i = 0; i < kBatchKeys; ++i) {
                    if (!batch.WriteString("Batch", ("k" + std::to_string(i)).c_str(), value.c_str())) return 11;
                }
                if (r == ERROR_SUCCESS && !batch.Commit()) r = 12;
                break;
            }
        }
        if (r != ERROR_SUCCESS) return 10;
        if (seq == base + 1) TsTestWriteFile(args[0], "ready");
    }
}

class CrashWinTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Install();
    }
};

TEST_F(CrashWinTest, KilledWritersLeaveEveryStoreWholeWithOldOrNewValues) {
    const int kills = Kills();
    const std::string batchStore = Path("batch.ini");
    {
        // The user's file made from the master once, every written key in it.
        CTolvarSettings s;
        unsigned long low = 0;
        ASSERT_EQ(s.GetSetting(SETTING_LAUNCH_LOW_TIME, &low), ERROR_SUCCESS);
    }
    const std::string masterBefore = TsTestReadFile(m_strMaster);
    const std::string userFolder = m_strUser.substr(0, m_strUser.find_last_of('\\'));
    const std::string ready = Path("ready");
    std::mt19937 rng(20260);

    // The newest sequence number each value was seen with.
    std::map<std::string, long long> newest = {{"low", 0}, {"import", 0}, {"binary", 0}, {"batch", 0}};
    // Empty when seen (the value as a sequence number, -1 for none) is the
    // newest one or a later one; the master file's value (untouched) only
    // counts while no writer's value was seen.
    auto notBack = [&newest](const char* what, long long seen, bool untouched) -> std::string {
        if (untouched && newest[what] == 0) return std::string();
        if (seen < 0) return std::string(what) + " is not a writer's value";
        if (seen < newest[what]) return std::string(what) + " went back to " + std::to_string(seen);
        newest[what] = seen;
        return std::string();
    };

    int damaged = 0, mostCopies = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int k = 0; k < kills && !HasFatalFailure(); ++k) {
        SCOPED_TRACE("kill " + std::to_string(k + 1));
        DeleteFileA(ready.c_str());
        ChildProcess child = ChildProcess::Start("win_crash_writer", {ready, batchStore});
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(TsTestWaitForFile(ready)) << "the writer never completed a write";
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        child.Kill();

        // The stores as the killed writer left them.
        std::map<std::string, std::string> values;
        std::string userFault = TsTestWholeSettingsText(TsTestReadFile(m_strUser), &values);
        const std::string& low = values["eou/launchlowtime"];
        const std::string& import = values["kda/importpath"];
        const std::string& binary = values["kda/selectedadapter"];
        if (userFault.empty()) userFault = notBack("low", NumberAfter(low, ""), low == "0");
        if (userFault.empty()) userFault = notBack("import", NumberAfter(import, "crash-"), import == "C:");
        if (userFault.empty()) userFault = notBack("binary", BinarySequence(binary), binary == "00");
        std::map<std::string, std::string> batch;
        std::string batchFault;
        if (TsTestFileExists(batchStore)) {
            batchFault = TsTestParseStore(TsTestReadFile(batchStore), &batch, nullptr);
            const std::string first = batch["batch/k0"];
            for (int i = 0; i < kBatchKeys && batchFault.empty(); ++i) {
                const std::string key = "batch/k" + std::to_string(i);
                if (batch.count(key) == 0) batchFault = "missing " + key;
                if (batchFault.empty() && batch[key] != first) batchFault = "a mix of batches at " + key;
            }
            if (batchFault.empty()) batchFault = notBack("batch", NumberAfter(first, ""), false);
        }
        EXPECT_EQ(userFault, "") << "user's file";
        EXPECT_EQ(batchFault, "") << "batch store";
        if (!userFault.empty()) ++damaged;
        if (!batchFault.empty()) ++damaged;
        EXPECT_EQ(TsTestReadFile(m_strMaster), masterBefore) << "a repair rewrote the master file";
        const int copies = static_cast<int>(CountCopies(userFolder) + CountCopies(m_strRoot));
        if (copies > mostCopies) mostCopies = copies;

        // The lock is free: a read completes and finds the value it must.
        auto read = std::async(std::launch::async, [] {
            CTolvarSettings s;
            unsigned long got = 0;
            return s.GetSetting(SETTING_LAUNCH_LOW_TIME, &got) == ERROR_SUCCESS ? static_cast<long long>(got) : -1;
        });
        if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the settings lock was left held by the killed writer";
            std::abort();  // the waiting thread can never finish
        }
        EXPECT_EQ(read.get(), newest["low"]);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "crash (windows): %d kills in %.0f s, %d damaged stores; newest sequence %lld; at most %d copies "
        "left by killed writers at once\n",
        kills, seconds, damaged, newest["low"], mostCopies);
    EXPECT_EQ(damaged, 0);

    // The next writer of each store removes what the killed writers left.
    {
        CTolvarSettings s;
        ASSERT_EQ(s.SetSetting(SETTING_LAUNCH_LOW_TIME, static_cast<unsigned long>(newest["low"] + 1)), ERROR_SUCCESS);
        CSettingsLock lock;
        CProfileBatch batch(batchStore.c_str());
        ASSERT_TRUE(batch.WriteString("Batch", "k0", "0"));
        ASSERT_TRUE(batch.Commit());
    }
    EXPECT_EQ(CountCopies(userFolder), 0u) << "in the per-user folder";
    EXPECT_EQ(CountCopies(m_strRoot), 0u) << "beside the batch store";
}
