// Reads on POSIX take no lock that a writer holds: a store is only ever
// replaced whole by rename, so a read looks without the lock and takes it
// only to repair. These tests hold a writer inside its write, between the
// fsync of the new file and the rename, through the fault hooks' pause, and
// show that reads of the same store answer meanwhile with the old value (not
// by timing: the writer cannot go on until the test lets it); that many
// reads while other processes keep replacing the store never see a value
// that was never written nor an older one after a newer; and that a repair
// decided without the lock is decided again under it, so it never undoes a
// value another process wrote meanwhile.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_hooks.h"
#include "settings/settings_fixture.h"
#include "settings/settings_lock.h"
#include "support/process.h"
#include "support/recorders.h"

namespace {

const unsigned long kOld = 111, kNew = 222;

// How long a read may take before it counts as stuck behind the writer: a
// liveness limit only, so that a read that waits fails the test instead of
// hanging it (the writer waits for the test, which waits for the read).
const auto kStuck = std::chrono::seconds(20);

// The four kinds of per-user read, and what each gives for the old and the
// new values written by WriteAll.
struct Reading {
    long flag = -1;
    unsigned long number = 0;
    std::string text;
    std::string binary;
    long results[4] = {-1, -1, -1, -1};
};

void WriteAll(CTolvarSettings& s, unsigned long value, long* result) {
    const std::string text = "text-" + std::to_string(value);
    unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    long r = s.SetSetting(SETTING_LAUNCH_HIGH_TIME, value);
    if (r == ERROR_SUCCESS) r = s.SetSetting(SETTING_HIDE_TRAY_ICON, value == kNew ? 1 : 0);
    if (r == ERROR_SUCCESS) r = s.SetSetting(SETTING_EXPORT_PATH, text.c_str());
    if (r == ERROR_SUCCESS) r = s.SetSetting(SETTING_SELECTED_ADAPTER, bytes, 2ul);
    *result = r;
}

Reading ReadAll(CTolvarSettings& s) {
    Reading out;
    int flag = -1;
    out.results[0] = s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag);
    out.flag = flag;
    out.results[1] = s.GetSetting(SETTING_LAUNCH_HIGH_TIME, &out.number);
    char text[64] = "";
    out.results[2] = s.GetSetting(SETTING_EXPORT_PATH, text, sizeof text);
    out.text = text;
    unsigned char bytes[2] = {0, 0};
    out.results[3] = s.GetSetting(SETTING_SELECTED_ADAPTER, bytes, 2ul);
    out.binary = std::to_string(bytes[0]) + "," + std::to_string(bytes[1]);
    return out;
}

void ExpectReading(const Reading& r, unsigned long value) {
    for (long result : r.results) EXPECT_EQ(ERROR_SUCCESS, result);
    EXPECT_EQ(value == kNew ? 1 : 0, r.flag);
    EXPECT_EQ(value, r.number);
    EXPECT_EQ("text-" + std::to_string(value), r.text);
    EXPECT_EQ(std::to_string(value & 0xFF) + "," + std::to_string(value >> 8), r.binary);
}

// Whether another holder has the lock file's flock now, asked without waiting.
bool HeldElsewhere(const std::string& lockFile) {
    const int fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// Across processes: the pause marks the writer's arrival with a file and
// waits for another file before it lets the writer rename.
std::string g_strStalledFile, g_strReleaseFile;

void PauseUntilReleased(TsFaultPoint point) {
    if (point != TS_FAULT_RENAME || g_strStalledFile.empty()) return;
    const int saved = errno;
    TsSetFaultPauseHook(nullptr);  // once: the write after this one goes through
    TsTestWriteFile(g_strStalledFile, "stalled");
    TsTestWaitForFile(g_strReleaseFile);
    errno = saved;
}

// args: stalled marker, release marker. Writes the new values; the first
// rename of them waits for the release.
TS_CHILD(read_path_stalled_writer) {
    if (args.size() != 2) return 2;
    g_strStalledFile = args[0];
    g_strReleaseFile = args[1];
    CTolvarSettings s;
    TsSetFaultPauseHook(PauseUntilReleased);
    long result = -1;
    WriteAll(s, kNew, &result);
    return result == ERROR_SUCCESS ? 0 : 1;
}

// Whether /proc/locks shows process pid waiting for an flock.
bool WaitsForAnFlock(long pid) {
    std::ifstream in("/proc/locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string index, arrow, kind, advisory, mode;
        long owner = 0;
        if (words >> index >> arrow >> kind >> advisory >> mode >> owner && arrow == "->" && kind == "FLOCK" &&
            owner == pid) {
            return true;
        }
    }
    return false;
}

// args: held marker, the waiting reader's pid, value. Holds the settings
// lock; once the reader waits for it, repairs the missing per-user key with
// a read of its own, writes value over the repaired one, and lets go.
TS_CHILD(read_path_repairing_holder) {
    if (args.size() != 3) return 2;
    CTolvarSettings s;
    CSettingsLock hold;
    if (!hold.IsHeld()) return 3;
    TsTestWriteFile(args[0], "held");
    const long reader = std::stol(args[1]);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!WaitsForAnFlock(reader)) {
        if (std::chrono::steady_clock::now() > limit) return 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    unsigned long repaired = 0;
    if (s.GetSetting(SETTING_LAUNCH_HIGH_TIME, &repaired) != ERROR_SUCCESS || repaired != 3) return 5;
    return s.SetSetting(SETTING_LAUNCH_HIGH_TIME, std::stoul(args[2])) == ERROR_SUCCESS ? 0 : 6;
}

const long kLoopWriters = 3;
const long kNumbers[kLoopWriters] = {SETTING_LAUNCH_LOW_TIME, SETTING_LAUNCH_HIGH_TIME, SETTING_MSZCFG};
const long kTexts[kLoopWriters] = {SETTING_IMPORT_PATH, SETTING_EXPORT_PATH, SETTING_DEF_EAP_SIM_ID};
const unsigned long kSpan = 10000000ul;  // a writer's numbers: (writer + 1) * span + seq

std::string LoopText(long writer, unsigned long seq) {
    return "w" + std::to_string(writer) + "-s" + std::to_string(seq);
}

// The seq of a text that writer wrote; false for any other text.
bool LoopSeq(const std::string& text, long writer, unsigned long* seq) {
    const std::string prefix = LoopText(writer, 0).substr(0, LoopText(writer, 0).size() - 1);
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() == prefix.size() || text.size() > prefix.size() + 9)
        return false;
    *seq = 0;
    for (size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        *seq = *seq * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    return text == LoopText(writer, *seq);
}

// args: writer, stop marker, count file. Writes its number and its text with
// seq 1, 2, 3 ... until the stop marker appears, then writes the last seq
// it wrote into the count file.
TS_CHILD(read_path_loop_writer) {
    if (args.size() != 3) return 2;
    const long writer = std::stol(args[0]);
    CTolvarSettings s;
    unsigned long seq = 0;
    while (!TsTestFileExists(args[1])) {
        ++seq;
        if (s.SetSetting(static_cast<TOLVAR_SETTING>(kNumbers[writer]), (writer + 1) * kSpan + seq) != ERROR_SUCCESS)
            return 1;
        if (s.SetSetting(static_cast<TOLVAR_SETTING>(kTexts[writer]), LoopText(writer, seq).c_str()) != ERROR_SUCCESS)
            return 1;
    }
    return TsTestWriteFile(args[2], std::to_string(seq)) ? 0 : 3;
}

class ReadPathTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Install();
        TsFaultReset();
    }
    void TearDown() override {
        TsSetFaultPauseHook(nullptr);
        SettingsTest::TearDown();
    }

    // The lock file beside the per-user store.
    std::string UserLock(const CTolvarSettings& s) const {
        const std::string user = PathsOf(s).user;
        return user.substr(0, user.rfind('/')) + "/" TS_SETTINGS_LOCK_NAME;
    }
};

TEST_F(ReadPathTest, ReadsAnswerWhileAnotherProcessIsStalledInsideItsWrite) {
    CTolvarSettings s;
    long written = -1;
    WriteAll(s, kOld, &written);
    ASSERT_EQ(ERROR_SUCCESS, written);
    const std::string stalled = Path("stalled"), release = Path("release");
    ChildProcess writer = ChildProcess::Start("read_path_stalled_writer", {stalled, release});
    ASSERT_TRUE(writer.Started());
    ASSERT_TRUE(TsTestWaitForFile(stalled)) << "the writer never reached its rename";

    // The writer holds the lock across its fsync and rename: a read that
    // took the lock would wait here until the writer is let go.
    EXPECT_TRUE(HeldElsewhere(UserLock(s))) << "the stalled writer does not hold the lock";
    std::future<Reading> during = std::async(std::launch::async, [&s] { return ReadAll(s); });
    const bool answered = during.wait_for(kStuck) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a read waited for the stalled writer";
    TsTestWriteFile(release, "go");
    ExpectReading(during.get(), kOld);
    EXPECT_EQ(0, writer.Wait());
    ExpectReading(ReadAll(s), kNew);
}

// The same within one process: a thread that holds CSettingsLock and is
// stalled inside a write keeps other threads' writers out, not their reads.
std::mutex g_mtxPause;
std::condition_variable g_cvPauseChanged;
bool g_bPaused = false, g_bReleased = false;

void PauseThisThread(TsFaultPoint point) {
    if (point != TS_FAULT_RENAME) return;
    const int saved = errno;
    TsSetFaultPauseHook(nullptr);
    std::unique_lock<std::mutex> hold(g_mtxPause);
    g_bPaused = true;
    g_cvPauseChanged.notify_all();
    g_cvPauseChanged.wait_for(hold, std::chrono::seconds(60), [] { return g_bReleased; });
    errno = saved;
}

TEST_F(ReadPathTest, ReadsAnswerWhileAThreadHoldingTheLockIsStalledInsideItsWrite) {
    CTolvarSettings s;
    long written = -1;
    WriteAll(s, kOld, &written);
    ASSERT_EQ(ERROR_SUCCESS, written);
    g_bPaused = g_bReleased = false;
    TsSetFaultPauseHook(PauseThisThread);
    long stalledResult = -1;
    std::thread writer([&s, &stalledResult] {
        CSettingsLock hold;
        WriteAll(s, kNew, &stalledResult);
    });
    {
        std::unique_lock<std::mutex> hold(g_mtxPause);
        ASSERT_TRUE(g_cvPauseChanged.wait_for(hold, std::chrono::seconds(60), [] { return g_bPaused; }));
    }
    EXPECT_TRUE(HeldElsewhere(UserLock(s))) << "the stalled thread does not hold the lock";
    std::future<Reading> during = std::async(std::launch::async, [&s] { return ReadAll(s); });
    EXPECT_TRUE(during.wait_for(kStuck) == std::future_status::ready) << "a read waited for the stalled thread";
    {
        std::lock_guard<std::mutex> hold(g_mtxPause);
        g_bReleased = true;
        g_cvPauseChanged.notify_all();
    }
    ExpectReading(during.get(), kOld);
    writer.join();
    EXPECT_EQ(ERROR_SUCCESS, stalledResult);
    ExpectReading(ReadAll(s), kNew);
}

// A read that finds the key missing without the lock, then waits for the
// lock while another process repairs the store and writes a value: the
// repair is decided again under the lock, so the value stays.
TEST_F(ReadPathTest, ARepairSeenWithoutTheLockIsDecidedAgainUnderIt) {
    std::ifstream probe("/proc/locks");
    if (!probe.good()) GTEST_SKIP() << "no /proc/locks to see the read waiting for the lock";
    BroadcastRecorder broadcasts;
    ASSERT_TRUE(TsTestWriteFile(m_strMaster, Ini("[EOU]\nLaunchHighTime=3")));
    CUserSettings().SetChecksum(m_strMaster.c_str());
    CTolvarSettings s;
    // The user's file lacks the key: a read of it repairs.
    ASSERT_TRUE(TsTestMakeDirs(m_strUser.substr(0, m_strUser.rfind('/'))));
    ASSERT_TRUE(TsTestWriteFile(m_strUser, Ini("[EOU]\nLaunchLowTime=1")));
    const std::string held = Path("held");
    ChildProcess holder = ChildProcess::Start("read_path_repairing_holder", {held, std::to_string(getpid()), "9"});
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(TsTestWaitForFile(held));
    unsigned long value = 0;
    EXPECT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_LAUNCH_HIGH_TIME, &value));
    EXPECT_EQ(0, holder.Wait());
    EXPECT_EQ(9ul, value) << "the read repaired over the value written while it waited";
    EXPECT_NE(std::string::npos, TsTestReadFile(m_strUser).find("LaunchHighTime=9"));
    for (const RecordedBroadcast& b : broadcasts.Take()) {
        EXPECT_NE(static_cast<DWORD>(SETTINGS_RESET_NOTIFY), b.wParam) << "this process repaired";
    }
}

// What the trace says of a store outside the lock (the folder is not one
// this process trusts): nothing for ordinary reads, which take no lock; once
// for the read that goes on to repair.
TEST_F(ReadPathTest, OrdinaryReadsTellNothingOfAStoreOutsideTheLockARepairOnce) {
    // Made by hand: a lock this process once held there would stay its own.
    const std::string folder = m_strUser.substr(0, m_strUser.rfind('/'));
    ASSERT_TRUE(TsTestMakeDirs(folder));
    ASSERT_TRUE(TsTestWriteFile(m_strUser, Ini("[KDA]\nHideTrayIcon=0\n[EOU]\nLaunchHighTime=5")));
    ASSERT_EQ(0, chmod(folder.c_str(), 0777));
    CTolvarSettings s;
    TraceRecorder traces;
    auto lockReports = [&traces] {
        std::vector<std::string> texts;
        for (const RecordedTrace& t : traces.Take()) {
            if (t.code == 0x80046222u && t.text.find("settings lock") != std::string::npos) texts.push_back(t.text);
        }
        return texts;
    };
    for (int round = 0; round < 2; ++round) {
        unsigned long number = 0;
        EXPECT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_LAUNCH_HIGH_TIME, &number));
        EXPECT_EQ(5ul, number);
        int flag = -1;
        EXPECT_EQ(ERROR_SUCCESS, s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag));
    }
    EXPECT_EQ(std::vector<std::string>(), lockReports());

    unsigned long missing = 0;
    s.GetSetting(SETTING_LAUNCH_LOW_TIME, &missing);
    const std::vector<std::string> told = lockReports();
    chmod(folder.c_str(), 0700);
    ASSERT_EQ(1u, told.size());
    EXPECT_NE(std::string::npos, told[0].find(folder)) << told[0];
}

// One process reads while three others keep replacing the store: every
// value read is one its writer wrote, and no key goes back to an older one.
TEST_F(ReadPathTest, ReadsWhileOtherProcessesReplaceTheStoreSeeOnlyWrittenValuesInOrder) {
    CTolvarSettings s;
    for (long w = 0; w < kLoopWriters; ++w) {
        ASSERT_EQ(ERROR_SUCCESS, s.SetSetting(static_cast<TOLVAR_SETTING>(kNumbers[w]), (w + 1) * kSpan));
        ASSERT_EQ(ERROR_SUCCESS, s.SetSetting(static_cast<TOLVAR_SETTING>(kTexts[w]), LoopText(w, 0).c_str()));
    }
    const std::string stop = Path("stop");
    std::vector<ChildProcess> writers;
    for (long w = 0; w < kLoopWriters; ++w) {
        writers.push_back(ChildProcess::Start("read_path_loop_writer",
                                              {std::to_string(w), stop, Path("count-" + std::to_string(w))}));
        ASSERT_TRUE(writers.back().Started());
    }

    // Two reading threads, each keeping its own order per key.
    const int kThreads = 2, kRounds = 25000;  // 6 reads a round: 300,000 reads in all
    struct Seen {
        unsigned long numbers[kLoopWriters] = {0, 0, 0}, texts[kLoopWriters] = {0, 0, 0};
        unsigned long changes = 0;
        std::vector<std::string> faults;
    };
    std::vector<Seen> seen(kThreads);
    auto read = [&s](Seen& out) {
        auto fault = [&out](const std::string& what) {
            if (out.faults.size() < 10) out.faults.push_back(what);
        };
        for (int round = 0; round < kRounds; ++round) {
            for (long w = 0; w < kLoopWriters; ++w) {
                unsigned long number = 0;
                const long r = s.GetSetting(static_cast<TOLVAR_SETTING>(kNumbers[w]), &number);
                const unsigned long seq = number - (w + 1) * kSpan;
                if (r != ERROR_SUCCESS || number / kSpan != static_cast<unsigned long>(w + 1)) {
                    fault("number of writer " + std::to_string(w) + ": " + std::to_string(r) + ", " +
                          std::to_string(number));
                } else if (seq < out.numbers[w]) {
                    fault("number of writer " + std::to_string(w) + " went back from " +
                          std::to_string(out.numbers[w]) + " to " + std::to_string(seq));
                } else {
                    out.changes += seq != out.numbers[w];
                    out.numbers[w] = seq;
                }
                char text[64] = "";
                const long t = s.GetSetting(static_cast<TOLVAR_SETTING>(kTexts[w]), text, sizeof text);
                unsigned long textSeq = 0;
                if (t != ERROR_SUCCESS || !LoopSeq(text, w, &textSeq)) {
                    fault("text of writer " + std::to_string(w) + ": " + std::to_string(t) + ", \"" + text + "\"");
                } else if (textSeq < out.texts[w]) {
                    fault("text of writer " + std::to_string(w) + " went back from " + std::to_string(out.texts[w]) +
                          " to " + std::to_string(textSeq));
                } else {
                    out.texts[w] = textSeq;
                }
            }
        }
    };
    std::vector<std::thread> readers;
    for (Seen& one : seen) readers.emplace_back(read, std::ref(one));
    for (std::thread& t : readers) t.join();
    ASSERT_TRUE(TsTestWriteFile(stop, "stop"));
    for (ChildProcess& w : writers) EXPECT_EQ(0, w.Wait());

    for (long w = 0; w < kLoopWriters; ++w) {
        SCOPED_TRACE("writer " + std::to_string(w));
        const std::string count = TsTestReadFile(Path("count-" + std::to_string(w)));
        ASSERT_FALSE(count.empty());
        const unsigned long last = std::stoul(count);
        for (const Seen& one : seen) {
            EXPECT_LE(one.numbers[w], last) << "a number no writer wrote";
            EXPECT_LE(one.texts[w], last) << "a text no writer wrote";
        }
    }
    for (const Seen& one : seen) {
        for (const std::string& f : one.faults) ADD_FAILURE() << f;
        // Reads that never saw a change would show nothing.
        EXPECT_GT(one.changes, 0ul) << "no read saw a write";
    }
}

}  // namespace
