// Every write, fsync, rename, folder creation and copy the platform layer
// makes can fail. For each operation of the settings object the n-th such
// call is failed, for n = 1, 2, ... until the operation runs without meeting
// one: each failure must give the documented answer and leave every store
// either as it was or wholly in its new state, with no temporary file left.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "settings/settings_fixture.h"
#include "settings/store_text.h"
#include "test_hooks.h"

namespace fs = std::filesystem;

namespace {

const char* PointName(TsFaultPoint p) {
    switch (p) {
        case TS_FAULT_WRITE:
            return "write";
        case TS_FAULT_FSYNC:
            return "fsync";
        case TS_FAULT_RENAME:
            return "rename";
        case TS_FAULT_MKDIR:
            return "mkdir";
        case TS_FAULT_COPY:
            return "copy";
        case TS_FAULT_FOLDER_SYNC:
            return "folder fsync";
        default:
            return "?";
    }
}

// The store files and whether the user's folder exists.
struct Snapshot {
    std::map<std::string, std::string> files;  // path -> bytes; absent files are not listed
    bool userFolder = false;
    bool operator==(const Snapshot& o) const { return files == o.files && userFolder == o.userFolder; }
};

std::string Describe(const Snapshot& s) {
    std::ostringstream out;
    out << "user folder " << (s.userFolder ? "present" : "absent") << "\n";
    for (const auto& f : s.files) out << f.first << " (" << f.second.size() << " bytes)\n" << f.second << "\n";
    return out.str();
}

// Key -> value of a store text ("section/key", lower case); false when a line
// is unsound or the last line is not ended.
bool ParseIni(const std::string& text, std::map<std::string, std::string>* values) {
    return TsTestParseStore(text, values, nullptr).empty();
}

enum Start {
    START_PROVISIONED,  // sound master and the user's copy of it
    START_MASTER_ONLY,  // sound master; no user's file and no user's folder
    START_NOTHING,      // neither master nor user's file nor folder
    START_NO_IT_FILE,   // provisioned, and no IT-policy file
};

// What an operation that met a fault may answer.
enum Outcome {
    OUTCOME_WRITE,         // 87 with every store as before and no broadcast, or 0 as in the fault-free run
    OUTCOME_ALWAYS_READS,  // the read repairs again after a failed repair: always 0 and the value
    OUTCOME_MAY_MISS,      // 0 and the value, or 13 with the out-value untouched
    OUTCOME_IT_FILL,       // 0; the value, or all bits set when that key's default could not be written
};

struct FaultCase {
    const char* name;
    Start start;
    Outcome outcome;
    std::function<long(CTolvarSettings&, std::string*)> op;  // fills the value read
    std::string value;                                       // the value of the fault-free run
    RecordedBroadcast post;                                  // writes: the broadcast of a success
};

// One run of an operation that met an injected fault, and the states it is
// judged against.
struct FaultedRun {
    TsFaultPoint point;
    long result;
    std::string got;  // the value read, "untouched" when none was
    Snapshot now;
    std::vector<RecordedBroadcast> posts;
};

struct FaultFreeStates {
    Snapshot before;                             // as the run found the stores
    Snapshot after;                              // as the fault-free run left them
    std::map<std::string, std::string> itAfter;  // the IT file's values after it, for OUTCOME_IT_FILL
};

// The lock file whose state the trace hook looks at when a report comes, and
// what it saw: 1 free, 0 held by someone, -1 no report.
std::string g_strWatchedLock;
int g_nLockFreeAtReport = -1;

void NoteLockAtReport(DWORD, DWORD, DWORD, const char*, DWORD, DWORD, DWORD) {
    const int fd = open(g_strWatchedLock.c_str(), O_RDWR | O_CLOEXEC);
    // Another open file description: this process's own flock keeps it out.
    g_nLockFreeAtReport = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
    if (fd >= 0) close(fd);
}

long ReadFlag(CTolvarSettings& s, TOLVAR_SETTING id, std::string* out) {
    int v = -7;
    long r = s.GetSetting(id, &v);
    *out = std::to_string(v);
    return r;
}

long ReadNumber(CTolvarSettings& s, TOLVAR_SETTING id, std::string* out) {
    unsigned long v = 12345;
    long r = s.GetSetting(id, &v);
    *out = std::to_string(v);
    return r;
}

}  // namespace

class FaultTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Install();
        m_strUserFolder = m_strUser.substr(0, m_strUser.find_last_of('/'));
    }

    Snapshot Take() const {
        Snapshot s;
        for (const std::string& f : {m_strMaster, m_strUser, m_strIt}) {
            if (TsTestFileExists(f)) s.files[f] = TsTestReadFile(f);
        }
        s.userFolder = TsTestFileExists(m_strUserFolder);
        return s;
    }

    void Restore(const Snapshot& s) {
        if (!s.userFolder) TsTestRemoveTree(m_strUserFolder);
        if (s.userFolder) TsTestMakeDirs(m_strUserFolder);
        for (const std::string& f : {m_strMaster, m_strUser, m_strIt}) {
            auto it = s.files.find(f);
            if (it == s.files.end())
                std::remove(f.c_str());
            else
                ASSERT_TRUE(TsTestWriteFile(f, it->second));
        }
        ASSERT_TRUE(Take() == s);
    }

    Snapshot StartState(Start start) {
        TsTestRemoveTree(m_strUserFolder);
        std::remove(m_strMaster.c_str());
        std::remove(m_strIt.c_str());
        if (start != START_NOTHING) {
            CTolvarSettings s;
            int flag = -1;
            EXPECT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag), ERROR_SUCCESS);
            std::remove(m_strIt.c_str());  // the read made nothing there, but be sure
        }
        if (start == START_MASTER_ONLY) TsTestRemoveTree(m_strUserFolder);
        m_stRecorder.Take();
        return Take();
    }

    // Temporary files anywhere in the sandbox or beside the IT file.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(m_strRoot, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (ec) break;
            if (it->path().filename().string().find(".tmp") != std::string::npos) found.push_back(it->path().string());
        }
        return found;
    }

    bool MasterSound() {
        UserSettingsPeek peek{CUserSettings()};
        return peek.Corrupted(m_strMaster) == 0;
    }

    // OUTCOME_WRITE: 87 with nothing announced, and every store as before; after a
    // failed fsync of the folder the new file is already in place, but not
    // known to be durable, so that write fails too, with the store in the
    // state of the fault-free run. A write never answers 0 when a call failed.
    void CheckWrite(const FaultCase& c, const FaultedRun& run, const FaultFreeStates& states) {
        EXPECT_EQ(run.result, ERROR_INVALID_PARAMETER);
        if (run.point == TS_FAULT_FOLDER_SYNC) {
            EXPECT_EQ(run.got, c.value);
            EXPECT_TRUE(run.now == states.after) << Describe(run.now);
        } else {
            EXPECT_TRUE(run.now == states.before) << Describe(run.now);
        }
        EXPECT_TRUE(run.posts.empty());
    }

    // OUTCOME_ALWAYS_READS and OUTCOME_MAY_MISS: the read's answer, no user's file without a
    // whole copy, one announcement per copy, and a next read that repairs.
    void CheckRepairingRead(const FaultCase& c, CTolvarSettings& s, const FaultedRun& run,
                            const FaultFreeStates& states) {
        const Snapshot& now = run.now;
        if (c.outcome == OUTCOME_ALWAYS_READS || run.result == ERROR_SUCCESS) {
            EXPECT_EQ(run.result, ERROR_SUCCESS);
            EXPECT_EQ(run.got, c.value);
            EXPECT_TRUE(now == states.after) << Describe(now);
        } else {
            EXPECT_EQ(run.result, ERROR_INVALID_DATA);
            EXPECT_EQ(run.got, "12345");  // out-value untouched
            EXPECT_EQ(now.files.count(m_strUser), 0u) << "a user's file without a successful copy";
            if (now.files.count(m_strMaster)) {
                // A rebuild that failed may leave some defaults without a
                // checksum, but only whole lines.
                std::map<std::string, std::string> values;
                EXPECT_TRUE(ParseIni(now.files.at(m_strMaster), &values)) << Describe(now);
            }
        }
        // One announcement per successful copy. A copy whose folder could
        // not be synced is in place but failed, and is not announced.
        size_t resets = 0;
        for (const auto& p : run.posts) resets += p.wParam == SETTINGS_RESET_NOTIFY ? 1 : 0;
        if (run.point == TS_FAULT_FOLDER_SYNC) {
            EXPECT_LE(resets, now.files.count(m_strUser));
        } else {
            EXPECT_EQ(resets, now.files.count(m_strUser));
        }
        EXPECT_EQ(resets, run.posts.size());
        if (now.files.count(m_strMaster) && now.files.count(m_strUser)) {
            EXPECT_TRUE(MasterSound());
            EXPECT_EQ(now.files.at(m_strUser), now.files.at(m_strMaster));
        }
        // The next read, without faults, repairs what is left.
        std::string again;
        EXPECT_EQ(c.op(s, &again), ERROR_SUCCESS);
        EXPECT_EQ(again, c.value);
        EXPECT_TRUE(Take() == states.after) << Describe(Take());
        m_stRecorder.Take();
    }

    // OUTCOME_IT_FILL: 0, whole lines each holding its default, an announcement
    // only when the fill wrote, and a next fill that adds the rest.
    void CheckItFill(const FaultCase& c, CTolvarSettings& s, const FaultedRun& run, FaultFreeStates& states) {
        const Snapshot& now = run.now;
        EXPECT_EQ(run.result, ERROR_SUCCESS);
        EXPECT_TRUE(run.got == c.value || run.got == "4294967295") << run.got;
        std::map<std::string, std::string> values;
        if (now.files.count(m_strIt)) {
            EXPECT_TRUE(ParseIni(now.files.at(m_strIt), &values)) << Describe(now);
        }
        // A fill whose folder could not be synced is in place but failed,
        // and is not announced.
        if (run.point == TS_FAULT_FOLDER_SYNC) {
            ASSERT_LE(run.posts.size(), values.empty() ? 0u : 1u);
        } else {
            ASSERT_EQ(run.posts.size(), values.empty() ? 0u : 1u);
        }
        for (const auto& p : run.posts) {
            EXPECT_EQ(p.wParam, static_cast<DWORD>(SETTINGS_RESET_NOTIFY));
        }
        std::map<std::string, std::string>& itAfter = states.itAfter;
        for (const auto& v : values) EXPECT_EQ(v.second, itAfter[v.first]) << v.first;
        EXPECT_EQ(now.files.count(m_strUser) ? now.files.at(m_strUser) : "", states.after.files.at(m_strUser));
        EXPECT_EQ(TolvarSettingsTestAccess::CreateDefaultItSettings(s), TRUE);
        values.clear();
        EXPECT_TRUE(ParseIni(TsTestReadFile(m_strIt), &values));
        EXPECT_EQ(values, itAfter);
        m_stRecorder.Take();
    }

    void Check(const FaultCase& c, CTolvarSettings& s, const FaultedRun& run, FaultFreeStates& states) {
        switch (c.outcome) {
            case OUTCOME_WRITE:
                return CheckWrite(c, run, states);
            case OUTCOME_ALWAYS_READS:
            case OUTCOME_MAY_MISS:
                return CheckRepairingRead(c, s, run, states);
            case OUTCOME_IT_FILL:
                return CheckItFill(c, s, run, states);
        }
    }

    std::string m_strUserFolder;
    BroadcastRecorder m_stRecorder;
};

TEST_F(FaultTest, EveryInjectedFailureGivesTheDocumentedAnswerAndWholeStores) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x10};
    const DWORD all = 0xFFFFFFFFu;
    std::vector<FaultCase> cases = {
        {"flag write",
         START_PROVISIONED,
         OUTCOME_WRITE,
         [](CTolvarSettings& s, std::string* out) {
             long r = s.SetSetting(SETTING_HIDE_ALERTS, 5);
             ReadFlag(s, SETTING_HIDE_ALERTS, out);
             return r;
         },
         "1",
         {0, SETTING_HIDE_ALERTS, 5}},
        {"number write",
         START_PROVISIONED,
         OUTCOME_WRITE,
         [](CTolvarSettings& s, std::string* out) {
             long r = s.SetSetting(SETTING_LAUNCH_LOW_TIME, 4294967294ul);
             ReadNumber(s, SETTING_LAUNCH_LOW_TIME, out);
             return r;
         },
         "4294967294",
         {0, SETTING_LAUNCH_LOW_TIME, 4294967294u}},
        {"text write",
         START_PROVISIONED,
         OUTCOME_WRITE,
         [](CTolvarSettings& s, std::string* out) {
             char text[] = "  two blanks before";
             long r = s.SetSetting(SETTING_IMPORT_PATH, text);
             char buf[100] = {0};
             s.GetSetting(SETTING_IMPORT_PATH, buf, sizeof buf);
             *out = buf;
             return r;
         },
         "  two blanks before",
         {0, SETTING_IMPORT_PATH, all}},
        {"binary write",
         START_PROVISIONED,
         OUTCOME_WRITE,
         [&bytes](CTolvarSettings& s, std::string* out) {
             unsigned char data[3] = {bytes[0], bytes[1], bytes[2]};
             long r = s.SetSetting(SETTING_SELECTED_ADAPTER, data, 3);
             unsigned char back[3] = {9, 9, 9};
             s.GetSetting(SETTING_SELECTED_ADAPTER, back, 3);
             *out = std::to_string(back[0]) + "," + std::to_string(back[1]) + "," + std::to_string(back[2]);
             return r;
         },
         "0,171,16",
         {0, SETTING_SELECTED_ADAPTER, all}},
        {"flag read that copies the master",
         START_MASTER_ONLY,
         OUTCOME_ALWAYS_READS,
         [](CTolvarSettings& s, std::string* out) { return ReadFlag(s, SETTING_ENABLE_EXCLUSION, out); },
         "1",
         {}},
        {"flag read that rebuilds the master",
         START_NOTHING,
         OUTCOME_ALWAYS_READS,
         [](CTolvarSettings& s, std::string* out) { return ReadFlag(s, SETTING_ENABLE_EXCLUSION, out); },
         "1",
         {}},
        {"number read that copies the master",
         START_MASTER_ONLY,
         OUTCOME_MAY_MISS,
         [](CTolvarSettings& s, std::string* out) { return ReadNumber(s, SETTING_INTERVAL, out); },
         "30000",
         {}},
        {"number read that rebuilds the master",
         START_NOTHING,
         OUTCOME_MAY_MISS,
         [](CTolvarSettings& s, std::string* out) { return ReadNumber(s, SETTING_INTERVAL, out); },
         "30000",
         {}},
        {"IT number read that fills the defaults",
         START_NO_IT_FILE,
         OUTCOME_IT_FILL,
         [](CTolvarSettings& s, std::string* out) { return ReadNumber(s, SETTING_1X_AUTH_TYPE, out); },
         "0",
         {}},
    };
    const TsFaultPoint points[] = {TS_FAULT_WRITE, TS_FAULT_FSYNC, TS_FAULT_RENAME,
                                   TS_FAULT_MKDIR, TS_FAULT_COPY,  TS_FAULT_FOLDER_SYNC};

    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        FaultFreeStates states;
        states.before = StartState(c.start);
        CTolvarSettings s;

        // The fault-free run gives the state every successful run must reach.
        std::string value;
        ASSERT_EQ(c.op(s, &value), ERROR_SUCCESS);
        ASSERT_EQ(value, c.value);
        states.after = Take();
        if (c.outcome == OUTCOME_IT_FILL) {
            ASSERT_TRUE(ParseIni(states.after.files.at(m_strIt), &states.itAfter));
        }
        m_stRecorder.Take();

        for (TsFaultPoint point : points) {
            SCOPED_TRACE(PointName(point));
            bool injectedOnce = false;
            int failures = 0;
            for (int n = 1;; ++n) {
                SCOPED_TRACE("failing call " + std::to_string(n));
                ASSERT_LT(n, 2000) << "the operation never ran without meeting the armed fault";
                Restore(states.before);
                TsFaultReset();
                TsFaultArm(point, n);
                FaultedRun run;
                run.point = point;
                run.got = "untouched";
                run.result = c.op(s, &run.got);
                const bool injected = TsFaultInjectedCount() > 0;
                TsFaultReset();
                run.now = Take();
                run.posts = m_stRecorder.Take();
                EXPECT_EQ(TempFiles(), std::vector<std::string>());

                if (!injected) {
                    // Past the last call of this kind: the plain run.
                    EXPECT_EQ(run.result, ERROR_SUCCESS);
                    EXPECT_EQ(run.got, c.value);
                    EXPECT_TRUE(run.now == states.after) << Describe(run.now);
                    if (point != TS_FAULT_MKDIR && point != TS_FAULT_COPY) {
                        EXPECT_TRUE(injectedOnce);
                    }
                    std::printf("faults: %-40s %-12s %3d injected, %3d answered as failures\n", c.name,
                                PointName(point), n - 1, failures);
                    break;
                }
                injectedOnce = true;
                if (run.result != ERROR_SUCCESS) ++failures;
                Check(c, s, run, states);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// A write that fails says why, from the failing call to the caller: the
// answer stays 87, the system's error is still the thread's last one when
// the call returns (the lock given back in between), and the trace reports
// the store and the reason once while writes keep failing. The store is
// byte-equal and no temporary file is left, except that a failed fsync of the
// folder comes after the rename.
TEST_F(FaultTest, AFailedWriteCarriesTheSystemsReasonToTheTraceAndTheCaller) {
    struct Case {
        TsFaultPoint point;
        int error;
    };
    const std::vector<Case> cases = {
        {TS_FAULT_WRITE, ENOSPC},  {TS_FAULT_WRITE, EIO},       {TS_FAULT_WRITE, EMFILE},
        {TS_FAULT_FSYNC, EIO},     {TS_FAULT_FSYNC, ENOSPC},    {TS_FAULT_RENAME, EROFS},
        {TS_FAULT_RENAME, EACCES}, {TS_FAULT_FOLDER_SYNC, EIO}, {TS_FAULT_FOLDER_SYNC, ENOSPC},
    };
    StartState(START_PROVISIONED);
    TraceRecorder traces;
    CTolvarSettings s;
    unsigned long value = 20000;
    for (const Case& c : cases) {
        const std::string reason = TsSystemErrorText(static_cast<DWORD>(c.error));
        SCOPED_TRACE(std::string(PointName(c.point)) + ": " + reason);
        ++value;
        const Snapshot before = Take();
        TsFaultReset();
        TsFaultArm(c.point, 1, c.error);
        TsSetLastSystemError(0);
        EXPECT_EQ(s.SetSetting(SETTING_INTERVAL, value), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(TsLastSystemError(), static_cast<DWORD>(c.error));
        EXPECT_EQ(TsFaultInjectedCount(), 1);
        TsFaultReset();
        EXPECT_EQ(TempFiles(), std::vector<std::string>());
        if (c.point != TS_FAULT_FOLDER_SYNC) {
            EXPECT_TRUE(Take() == before) << Describe(Take());
        }
        EXPECT_TRUE(m_stRecorder.Take().empty());
        std::vector<RecordedTrace> reports = traces.Take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].text.find(m_strUser), std::string::npos) << reports[0].text;
        EXPECT_NE(reports[0].text.find("could not be written: " + reason), std::string::npos) << reports[0].text;

        // A second failure in the same spell is not reported again; the
        // next success ends the spell.
        // (Another value: after a folder fsync the first one has landed, and
        // writing it again would change no byte.)
        TsFaultArm(c.point, 1, c.error);
        EXPECT_EQ(s.SetSetting(SETTING_INTERVAL, value + 100000), ERROR_INVALID_PARAMETER);
        TsFaultReset();
        EXPECT_TRUE(traces.Take().empty());
        EXPECT_EQ(s.SetSetting(SETTING_INTERVAL, value), ERROR_SUCCESS);
        unsigned long back = 0;
        EXPECT_EQ(s.GetSetting(SETTING_INTERVAL, &back), ERROR_SUCCESS);
        EXPECT_EQ(back, value);
        m_stRecorder.Take();
    }
}

// A write's folder is synced after the write gives its hold back, so the
// next writer does not wait for that flush, and before it answers: a sync
// that fails still fails the write (reported once the lock is free), with
// nothing announced. Inside a program's own hold the write still answers
// only for what is on disk: the sync is made before it returns, the
// program's hold still held.
TEST_F(FaultTest, AWritesFolderIsSyncedAfterItsHoldAndBeforeItAnswers) {
    StartState(START_PROVISIONED);
    g_strWatchedLock = m_strUserFolder + "/QUENZA_SETTINGS_LOCK";
    CTolvarSettings s;
    unsigned long value = 31000;
    for (const bool programHold : {false, true}) {
        SCOPED_TRACE(programHold ? "inside the program's own hold" : "the write's own hold");
        ++value;
        {
            CSettingsLock outer;
            if (!programHold) outer.Unlock();
            g_nLockFreeAtReport = -1;
            TsSetTraceHook(NoteLockAtReport);
            TsFaultReset();
            TsFaultArm(TS_FAULT_FOLDER_SYNC, 1, EIO);
            EXPECT_EQ(s.SetSetting(SETTING_INTERVAL, value), ERROR_INVALID_PARAMETER);
            EXPECT_EQ(TsLastSystemError(), static_cast<DWORD>(EIO));
            EXPECT_EQ(TsFaultInjectedCount(), 1) << "the write answered before its folder was synced";
            TsSetTraceHook(nullptr);
            EXPECT_EQ(g_nLockFreeAtReport, programHold ? 0 : 1);
            TsFaultReset();
        }
        EXPECT_TRUE(m_stRecorder.Take().empty());
        EXPECT_EQ(TempFiles(), std::vector<std::string>());
        // In place, only not known to be durable.
        unsigned long back = 0;
        EXPECT_EQ(s.GetSetting(SETTING_INTERVAL, &back), ERROR_SUCCESS);
        EXPECT_EQ(back, value);
        // A write that lands ends the spell of failures, so the next one is
        // reported again.
        EXPECT_EQ(s.SetSetting(SETTING_INTERVAL, value + 100000), ERROR_SUCCESS);
        EXPECT_EQ(m_stRecorder.Take().size(), 1u);
    }
}
