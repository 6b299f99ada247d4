// Several processes, each with several threads, read and write settings of
// every kind in every writable store at the same time. Each setting has one
// writer; values carry their writer's number, so a torn or foreign value is
// seen at once, and every acknowledged write must survive to the end.
//
// The run is short by default; TOLVAR_STRESS_SECONDS makes it longer.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pathsep.h"
#include "settings/catalogue.h"
#include "settings/settings_fixture.h"
#include "settings/settings_lock.h"
#include "settings/store_text.h"
#include "support/process.h"

namespace {

const int kProcesses = 8;
const int kThreads = 4;
const unsigned long kWriterSpan = 10000000ul;  // numbers: (writer + 1) * span + seq
const int kBinaryLength = 8;

int StressSeconds() {
    const char* env = std::getenv("TOLVAR_STRESS_SECONDS");
    int seconds = env ? std::atoi(env) : 0;
    return seconds > 0 ? seconds : 3;
}

// Every catalogued setting a program may write: all but the registry texts.
std::vector<const TsCatalogueEntry*> WritableSettings() {
    size_t count = 0;
    const TsCatalogueEntry* all = TsCatalogueEntries(&count);
    std::vector<const TsCatalogueEntry*> out;
    for (size_t i = 0; i < count; ++i) {
        if (all[i].store != TS_STORE_SYSTEM) out.push_back(&all[i]);
    }
    return out;
}

// Settings are dealt round-robin, so each has exactly one writer.
int OwnerOf(size_t index, int writers) { return static_cast<int>(index % static_cast<size_t>(writers)); }

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

bool HasRange(long id, unsigned long* low, unsigned long* high) {
    switch (id) {
        case SETTING_AUTO_CONNECT:
        case SETTING_PROFILE_CONNECTIVITY:
        case SETTING_SECURITY_LEVEL:
            *low = 0;
            *high = 2;
            return true;
        case SETTING_EXPORT_OPTION:
            *low = 1;
            *high = 3;
            return true;
        default:
            return false;
    }
}

std::string BinaryValue(int writer, unsigned long seq) {
    std::string b(kBinaryLength, '\0');
    b[0] = static_cast<char>(writer);
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(1 + i)] = static_cast<char>((seq >> (8 * i)) & 0xFF);
    b[5] = static_cast<char>(writer ^ 0x5A);
    b[6] = static_cast<char>(0xAB);
    b[7] = static_cast<char>(~writer);
    return b;
}

unsigned long NumberValue(const TsCatalogueEntry& e, int writer, unsigned long seq) {
    unsigned long low = 0, high = 0;
    if (HasRange(e.id, &low, &high)) return low + seq % (high - low + 1);
    return static_cast<unsigned long>(writer + 1) * kWriterSpan + seq % kWriterSpan;
}

std::string TextValue(int writer, unsigned long seq) {
    std::string text = "w" + std::to_string(writer) + "-s" + std::to_string(seq);
    // Blanks at both ends go through the quoting of the text writer.
    return seq % 3 == 0 ? "  " + text + " " : text;
}

// How a read gives back the writer's seq-th value of a setting (ReadCanon),
// so written and read values compare as text.
std::string CanonOf(const TsCatalogueEntry& e, int writer, unsigned long seq) {
    switch (e.kind) {
        case SETTING_TYPE_BOOL:
            return std::to_string(seq & 1);
        case SETTING_TYPE_DWORD:
            return std::to_string(NumberValue(e, writer, seq));
        case SETTING_TYPE_SZ:
            return TextValue(writer, seq);
        case SETTING_TYPE_BINARY:
            return Hex(BinaryValue(writer, seq));
    }
    return std::string();
}

long WriteValue(CTolvarSettings& s, const TsCatalogueEntry& e, int writer, unsigned long seq) {
    switch (e.kind) {
        case SETTING_TYPE_BOOL:
            // Any nonzero value stores "1"; odd ones show that nothing else is kept.
            return s.SetSetting(e.id, (seq & 1) ? static_cast<int>(2 * (seq % 1000) + 1) : 0);
        case SETTING_TYPE_DWORD:
            return s.SetSetting(e.id, NumberValue(e, writer, seq));
        case SETTING_TYPE_SZ: {
            std::string text = TextValue(writer, seq);
            return s.SetSetting(e.id, &text[0]);
        }
        case SETTING_TYPE_BINARY: {
            std::string b = BinaryValue(writer, seq);
            return s.SetSetting(e.id, reinterpret_cast<unsigned char*>(&b[0]), static_cast<unsigned long>(b.size()));
        }
    }
    return -1;
}

long ReadCanon(CTolvarSettings& s, const TsCatalogueEntry& e, std::string* canon) {
    long r = -1;
    switch (e.kind) {
        case SETTING_TYPE_BOOL: {
            int v = -7;
            r = s.GetSetting(e.id, &v);
            *canon = std::to_string(v);
            break;
        }
        case SETTING_TYPE_DWORD: {
            unsigned long v = 0;
            r = s.GetSetting(e.id, &v);
            *canon = std::to_string(v);
            break;
        }
        case SETTING_TYPE_SZ: {
            char buf[300] = {0};
            r = s.GetSetting(e.id, buf, sizeof buf);
            *canon = buf;
            break;
        }
        case SETTING_TYPE_BINARY: {
            unsigned char buf[kBinaryLength] = {0};
            r = s.GetSetting(e.id, buf, kBinaryLength);
            *canon = Hex(std::string(reinterpret_cast<char*>(buf), kBinaryLength));
            break;
        }
    }
    return r;
}

// True when the value read could have been written by this writer.
bool FromWriter(const TsCatalogueEntry& e, const std::string& canon, int writer) {
    switch (e.kind) {
        case SETTING_TYPE_BOOL:
            return canon == "0" || canon == "1";
        case SETTING_TYPE_DWORD: {
            unsigned long v = std::stoul(canon), low = 0, high = 0;
            if (HasRange(e.id, &low, &high)) return v >= low && v <= high;
            return v / kWriterSpan == static_cast<unsigned long>(writer + 1);
        }
        case SETTING_TYPE_SZ: {
            std::string text = canon;
            std::string plain = "w" + std::to_string(writer) + "-s";
            if (text.compare(0, 2, "  ") == 0) {
                if (text.size() < 3 || text.back() != ' ') return false;
                text = text.substr(2, text.size() - 3);
            }
            if (text.compare(0, plain.size(), plain) != 0 || text.size() == plain.size()) return false;
            unsigned long seq = std::stoul(text.substr(plain.size()));
            return (seq % 3 == 0) == (canon[0] == ' ') && text == plain + std::to_string(seq);
        }
        case SETTING_TYPE_BINARY: {
            std::string b = Unhex(canon);
            if (b.size() != static_cast<size_t>(kBinaryLength)) return false;
            unsigned long seq = 0;
            for (int i = 0; i < 4; ++i)
                seq |= static_cast<unsigned long>(static_cast<unsigned char>(b[1 + i])) << (8 * i);
            return b == BinaryValue(writer, seq);
        }
    }
    return false;
}

// What is wrong with a store file, empty when it is sound; *keys counts each
// "section/key" (lower case) seen.
std::string BadIniLine(const std::string& text, std::map<std::string, int>* keys) {
    return TsTestParseStore(text, nullptr, keys);
}

std::vector<std::string> StoreFiles(const TsStorePaths& p) { return {p.master, p.user, p.it, p.adapter, p.itTool}; }

// Checks every store file on disk; returns the faults found.
std::vector<std::string> AuditStores(const TsStorePaths& paths) {
    std::vector<std::string> faults;
    for (const std::string& file : StoreFiles(paths)) {
        if (!TsTestFileExists(file)) continue;
        std::string bad = BadIniLine(TsTestReadFile(file), nullptr);
        if (!bad.empty()) faults.push_back(file + ": unparsable line \"" + bad + "\"");
    }
    UserSettingsPeek peek{CUserSettings()};
    if (peek.Corrupted(paths.master) != 0) faults.push_back("the master file fails its checksum");
    return faults;
}

struct WorkerResult {
    std::map<long, std::string> acked;  // id -> last acknowledged value
    std::vector<std::string> faults;
    unsigned long writes = 0, reads = 0;
};

void Fault(WorkerResult& r, const std::string& what) {
    if (r.faults.size() < 20) r.faults.push_back(what);
}

// One writer thread: writes its own settings and reads any setting, checking
// every value it sees. Only it writes its settings, so what it reads of them
// must be exactly what it last wrote.
void RunWorker(CTolvarSettings& s, int writer, int writers, std::chrono::steady_clock::time_point deadline,
               WorkerResult& out) {
    const std::vector<const TsCatalogueEntry*> all = WritableSettings();
    std::vector<size_t> owned;
    std::map<long, unsigned long> seq;
    for (size_t i = 0; i < all.size(); ++i) {
        if (OwnerOf(i, writers) != writer) continue;
        owned.push_back(i);
        seq[all[i]->id] = 0;  // the parent wrote seq 0 of every setting
        out.acked[all[i]->id] = CanonOf(*all[i], writer, 0);
    }
    std::mt19937 rng(static_cast<unsigned>(writer * 7919 + 17));
    while (std::chrono::steady_clock::now() < deadline) {
        if (!owned.empty() && rng() % 2 == 0) {
            const TsCatalogueEntry& e = *all[owned[rng() % owned.size()]];
            unsigned long next = ++seq[e.id];
            long r = WriteValue(s, e, writer, next);
            ++out.writes;
            if (r != ERROR_SUCCESS) {
                Fault(out, "write of " + std::to_string(e.id) + " answered " + std::to_string(r));
                continue;
            }
            out.acked[e.id] = CanonOf(e, writer, next);
        } else {
            size_t index = rng() % all.size();
            const TsCatalogueEntry& e = *all[index];
            std::string canon;
            long r = ReadCanon(s, e, &canon);
            ++out.reads;
            int owner = OwnerOf(index, writers);
            if (r != ERROR_SUCCESS) {
                Fault(out, "read of " + std::to_string(e.id) + " answered " + std::to_string(r));
            } else if (owner == writer && canon != out.acked[e.id]) {
                Fault(out, "own setting " + std::to_string(e.id) + " read \"" + canon + "\", last written \"" +
                               out.acked[e.id] + "\"");
            } else if (!FromWriter(e, canon, owner)) {
                Fault(out, "setting " + std::to_string(e.id) + " read \"" + canon + "\", not a value of writer " +
                               std::to_string(owner));
            }
        }
    }
}

// Looks at the raw store files while holding the settings lock, so no write
// is under way: every file parses and the master file verifies.
void RunAuditor(CTolvarSettings& s, std::chrono::steady_clock::time_point deadline, WorkerResult& out) {
    TsStorePaths paths;
    TsGetStorePaths(s, &paths);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            CSettingsLock lock;
            for (const std::string& f : AuditStores(paths)) Fault(out, "audit: " + f);
            ++out.reads;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace

// args: process index, processes, threads per process, seconds, report file.
TS_CHILD(stress_worker) {
    if (args.size() != 5) return 2;
    const int proc = std::stoi(args[0]), procs = std::stoi(args[1]), threads = std::stoi(args[2]);
    const int seconds = std::stoi(args[3]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

    // Liveness guard: a lock that is never given back ends the child with a
    // distinct code instead of hanging the test.
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds + 120));
        std::fprintf(stderr, "stress worker still running long after its deadline\n");
        std::_Exit(3);
    }).detach();

    CTolvarSettings shared;
    std::vector<WorkerResult> results(static_cast<size_t>(threads) + 1);
    std::vector<CTolvarSettings> own(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // Half the threads share one object, the others have their own.
        CTolvarSettings& s = (t % 2 == 0) ? shared : own[static_cast<size_t>(t)];
        pool.emplace_back(RunWorker, std::ref(s), proc * threads + t, procs * threads, deadline,
                          std::ref(results[static_cast<size_t>(t)]));
    }
    pool.emplace_back(RunAuditor, std::ref(shared), deadline, std::ref(results.back()));
    for (auto& t : pool) t.join();

    std::ofstream report(args[4], std::ios::trunc);
    bool faulty = false;
    for (const WorkerResult& r : results) {
        for (const auto& a : r.acked) report << "ack " << a.first << " " << Hex(a.second) << "\n";
        for (const auto& f : r.faults) report << "fault " << f << "\n";
        report << "ops " << r.writes << " " << r.reads << "\n";
        faulty = faulty || !r.faults.empty();
    }
    report.close();
    return !report ? 4 : (faulty ? 1 : 0);
}

class StressTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Install();
    }
};

TEST_F(StressTest, ProcessesAndThreadsKeepEveryValueWholeAndEveryWrite) {
    const int seconds = StressSeconds();
    const int writers = kProcesses * kThreads;
    CTolvarSettings s;
    TsStorePaths paths = PathsOf(s);
    for (const std::string& file : StoreFiles(paths)) {
        TsTestMakeDirs(file.substr(0, file.find_last_of(TS_PATH_SEP)));
    }
    // A per-user read that misses replaces the user's whole file with the
    // master copy, so the file is provisioned before anyone writes to it.
    int flag = -1;
    ASSERT_EQ(s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag), ERROR_SUCCESS);

    const std::vector<const TsCatalogueEntry*> all = WritableSettings();
    std::map<long, std::string> expected;
    for (size_t i = 0; i < all.size(); ++i) {
        int owner = OwnerOf(i, writers);
        ASSERT_EQ(WriteValue(s, *all[i], owner, 0), ERROR_SUCCESS) << "setting " << all[i]->id;
        expected[all[i]->id] = CanonOf(*all[i], owner, 0);
    }

    std::vector<ChildProcess> children;
    std::vector<std::string> reports;
    for (int p = 0; p < kProcesses; ++p) {
        reports.push_back(Path("report-" + std::to_string(p) + ".txt"));
        children.push_back(
            ChildProcess::Start("stress_worker", {std::to_string(p), std::to_string(kProcesses),
                                                  std::to_string(kThreads), std::to_string(seconds), reports.back()}));
        ASSERT_TRUE(children.back().Started());
    }
    unsigned long writes = 0, reads = 0;
    for (int p = 0; p < kProcesses; ++p) {
        SCOPED_TRACE("process " + std::to_string(p));
        EXPECT_EQ(children[static_cast<size_t>(p)].Wait(), 0);
        std::ifstream in(reports[static_cast<size_t>(p)]);
        ASSERT_TRUE(in.good()) << "no report";
        std::string word;
        while (in >> word) {
            if (word == "ack") {
                long id = 0;
                std::string hex;
                in >> id >> hex;
                expected[id] = Unhex(hex);
            } else if (word == "fault") {
                std::string rest;
                std::getline(in, rest);
                ADD_FAILURE() << rest;
            } else if (word == "ops") {
                unsigned long w = 0, r = 0;
                in >> w >> r;
                writes += w;
                reads += r;
            }
        }
    }
    std::printf("stress: %d processes x %d threads for %d s: %lu writes, %lu reads\n", kProcesses, kThreads, seconds,
                writes, reads);
    EXPECT_GT(writes, 0ul);

    // Every acknowledged write is still there.
    for (const TsCatalogueEntry* e : all) {
        std::string canon;
        EXPECT_EQ(ReadCanon(s, *e, &canon), ERROR_SUCCESS) << "setting " << e->id;
        EXPECT_EQ(canon, expected[e->id]) << "setting " << e->id;
    }
    // Every store parses, each setting's key is there exactly once, and the
    // master file verifies.
    for (const std::string& f : AuditStores(paths)) ADD_FAILURE() << f;
    std::map<TsStore, std::string> fileOf = {{TS_STORE_USER, paths.user},
                                             {TS_STORE_IT, paths.it},
                                             {TS_STORE_ADAPTER, paths.adapter},
                                             {TS_STORE_IT_TOOL, paths.itTool}};
    std::map<TsStore, std::map<std::string, int>> keys;
    for (const auto& f : fileOf) BadIniLine(TsTestReadFile(f.second), &keys[f.first]);
    for (const TsCatalogueEntry* e : all) {
        std::string key = std::string(e->section) + "/" + e->key;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(keys[e->store][key], 1) << key;
    }
}
