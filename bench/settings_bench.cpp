// Benchmarks of the settings operations beside their floors: a raw lock cycle
// with a stat of the store (what a read served from the cache cannot go
// below), a raw lock cycle with a whole read of it (what a read that must go
// to the file cannot go below), the atomic file write, and a peer INI reader
// on the same file. Run with bench/run for the ratio table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if defined(TOLVAR_BENCH_GLIB)
#include <glib.h>
#endif

#include "TolvarSettings.h"
#include "atomic_file_posix.h"
#include "posix_root.h"
#include "profile.h"
#include "registry.h"

namespace fs = std::filesystem;

namespace {

struct Installation {
    std::string root, bin, master, user;

    Installation() {
        char tmpl[] = "/tmp/tolvar-bench-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("TOLVAR_ROOT", (root + "/machine").c_str(), 1);
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        bin = root + "/bin";
        fs::create_directories(bin);
        fs::create_directories(root + "/install/AutoImport");
        master = bin + "/Settings.ini";
        user = bin + "/Settings/Settings.ini";
        WriteReg("Software\\Tolvar\\Wireless", "BinDir", bin);
        WriteReg("Software\\Tolvar\\Wireless", "InstallDir", root + "/install/");
        CRegApi reg;
        unsigned long disposition = 0;
        reg.CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration", 0, KEY_ALL_ACCESS,
                      disposition);
        reg.SetDWordValue("FeatureSet1", 0x8000);
        reg.CloseKey();
    }
    ~Installation() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static void WriteReg(const char* key, const char* name, const std::string& value) {
        CRegApi reg;
        unsigned long disposition = 0;
        reg.CreateKey(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, disposition);
        reg.SetValue(name, TS_REG_SZ, value.c_str());
        reg.CloseKey();
    }
};

Installation& Inst() {
    static Installation inst;
    return inst;
}

// A provisioned per-user store padded with extra sections to about `bytes`.
CTolvarSettings& Provisioned(size_t bytes) {
    static size_t current = 0;
    static CTolvarSettings* settings = nullptr;
    Installation& inst = Inst();
    if (!settings) settings = new CTolvarSettings();
    if (current != bytes) {
        std::remove(inst.master.c_str());
        std::remove(inst.user.c_str());
        int flag = 0;
        settings->GetSetting(SETTING_HIDE_TRAY_ICON, &flag);  // rebuilds the master, copies it
        std::string padding;
        for (int i = 0; padding.size() + 2048 < bytes; ++i) {
            padding += "[Extra" + std::to_string(i) + "]\r\n";
            for (int k = 0; k < 20; ++k) padding += "Key" + std::to_string(k) + "=some padding value\r\n";
        }
        // Padding before and after the real sections.
        std::string file;
        TsReadWholeFile(inst.user, &file, nullptr);
        std::string half = padding.substr(0, padding.size() / 2);
        size_t cut = half.rfind("\r\n[");
        half = cut == std::string::npos ? std::string() : half.substr(0, cut + 2);
        TsAtomicReplace(inst.user, half + file + padding.substr(half.size()));
        current = bytes;
        // A file changed within a timestamp tick is never served from the
        // cache; the steady state of a store is an older file.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return *settings;
}

// One raw lock cycle, as the library's outermost hold makes it.
void FlockCycle(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    flock(fd, LOCK_EX);
    flock(fd, LOCK_UN);
    close(fd);
}

std::string FloorLockPath() {
    fs::create_directories(TsLockFolderPath());
    return TsLockFolderPath() + "/bench-floor.lock";
}

void SizeArgs(benchmark::internal::Benchmark* b) { b->Arg(1 << 10)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20); }

// ---- floors -----------------------------------------------------------------

void BM_Floor_OpenReadClose(benchmark::State& state) {
    Provisioned(static_cast<size_t>(state.range(0)));
    std::string content;
    for (auto _ : state) {
        TsReadWholeFile(Inst().user, &content, nullptr);
        benchmark::DoNotOptimize(content.data());
    }
}
BENCHMARK(BM_Floor_OpenReadClose)->Apply(SizeArgs);

void BM_Floor_FlockCycle(benchmark::State& state) {
    Provisioned(1 << 10);
    const std::string path = FloorLockPath();
    for (auto _ : state) FlockCycle(path);
}
BENCHMARK(BM_Floor_FlockCycle);

// The floor of a read served from a cache: the lock, and a look at the file.
void BM_Floor_LockStat(benchmark::State& state) {
    Provisioned(static_cast<size_t>(state.range(0)));
    const std::string path = FloorLockPath();
    struct stat st;
    for (auto _ : state) {
        FlockCycle(path);
        benchmark::DoNotOptimize(stat(Inst().user.c_str(), &st));
    }
}
BENCHMARK(BM_Floor_LockStat)->Apply(SizeArgs);

// The floor of a read that goes to the file: the lock, and the whole file.
void BM_Floor_LockRead(benchmark::State& state) {
    Provisioned(static_cast<size_t>(state.range(0)));
    const std::string path = FloorLockPath();
    std::string content;
    for (auto _ : state) {
        FlockCycle(path);
        TsReadWholeFile(Inst().user, &content, nullptr);
        benchmark::DoNotOptimize(content.data());
    }
}
BENCHMARK(BM_Floor_LockRead)->Apply(SizeArgs);

void BM_Floor_AtomicWrite(benchmark::State& state) {
    Provisioned(static_cast<size_t>(state.range(0)));
    std::string content;
    TsReadWholeFile(Inst().user, &content, nullptr);
    std::string path = Inst().root + "/floor.ini";
    for (auto _ : state) TsAtomicReplace(path, content);
}
BENCHMARK(BM_Floor_AtomicWrite)->Apply(SizeArgs);

#if defined(TOLVAR_BENCH_GLIB)
void BM_Peer_GKeyFileLoadLookup(benchmark::State& state) {
    Provisioned(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        GKeyFile* kf = g_key_file_new();
        g_key_file_load_from_file(kf, Inst().user.c_str(), G_KEY_FILE_NONE, nullptr);
        gchar* v = g_key_file_get_value(kf, "KDA", "HideTrayIcon", nullptr);
        benchmark::DoNotOptimize(v);
        g_free(v);
        g_key_file_free(kf);
    }
}
BENCHMARK(BM_Peer_GKeyFileLoadLookup)->Apply(SizeArgs);
#endif

// ---- the library --------------------------------------------------------------

// A present key in the 1 KB store (each kind below likewise).
void BM_ReadFlag(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    int v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(s.GetSetting(SETTING_HIDE_TRAY_ICON, &v));
}
BENCHMARK(BM_ReadFlag);

// The same read once the store has settled, so every read is served from the
// cached copy after its stat.
void BM_ReadFlagCacheHit(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(static_cast<size_t>(state.range(0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int v = 0;
    s.GetSetting(SETTING_HIDE_TRAY_ICON, &v);
    for (auto _ : state) benchmark::DoNotOptimize(s.GetSetting(SETTING_HIDE_TRAY_ICON, &v));
}
BENCHMARK(BM_ReadFlagCacheHit)->Apply(SizeArgs);

// Before each read (untimed) the store's times are touched, as a hand edit
// would: the cached copy is not used and the file is read whole. Only the
// read is timed by hand: PauseTiming costs microseconds of its own.
void BM_ReadFlagCacheMiss(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(static_cast<size_t>(state.range(0)));
    int fd = open(Inst().user.c_str(), O_RDONLY | O_CLOEXEC);
    int v = 0;
    for (auto _ : state) {
        futimens(fd, nullptr);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(s.GetSetting(SETTING_HIDE_TRAY_ICON, &v));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    close(fd);
}
BENCHMARK(BM_ReadFlagCacheMiss)->Apply(SizeArgs)->UseManualTime();

void BM_ReadNumber(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    unsigned long v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(s.GetSetting(SETTING_INTERVAL, &v));
}
BENCHMARK(BM_ReadNumber);

void BM_ReadText(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    char buf[260];
    for (auto _ : state) benchmark::DoNotOptimize(s.GetSetting(SETTING_EXPORT_PATH, buf, sizeof buf));
}
BENCHMARK(BM_ReadText);

void BM_ReadBinary(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    unsigned char b[1];
    for (auto _ : state) benchmark::DoNotOptimize(s.GetSetting(SETTING_SELECTED_ADAPTER, b, 1ul));
}
BENCHMARK(BM_ReadBinary);

// A write paired with the atomic write it stands on: each iteration replaces
// a file of its own with the store's text (the floor), then makes the
// library's write, so both meet the same disk load; fsync times drift by
// tens of percent while a run lasts, and floors measured apart from their
// cases drift with them. The library's write is the benchmark's time; the
// floor's mean goes out as the counter floor_ns.
class PairedWriteFloor {
public:
    PairedWriteFloor() : path_(Inst().root + "/paired-floor.ini") { TsReadWholeFile(Inst().user, &content_, nullptr); }
    template <typename Operation>
    void Time(benchmark::State& state, Operation operation) {
        const auto start = std::chrono::steady_clock::now();
        TsAtomicReplace(path_, content_);
        const auto between = std::chrono::steady_clock::now();
        operation();
        const auto end = std::chrono::steady_clock::now();
        floor_ += std::chrono::duration<double>(between - start).count();
        ++count_;
        state.SetIterationTime(std::chrono::duration<double>(end - between).count());
    }
    void Report(benchmark::State& state) const {
        if (count_) state.counters["floor_ns"] = floor_ / static_cast<double>(count_) * 1e9;
    }

private:
    std::string path_;
    std::string content_;
    double floor_ = 0;
    long count_ = 0;
};

void BM_WriteFlag(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(static_cast<size_t>(state.range(0)));
    PairedWriteFloor floor;
    int i = 0;
    for (auto _ : state)
        floor.Time(state, [&] { benchmark::DoNotOptimize(s.SetSetting(SETTING_HIDE_ALERTS, (i++) & 1)); });
    floor.Report(state);
}
BENCHMARK(BM_WriteFlag)->Apply(SizeArgs)->UseManualTime();

void BM_WriteNumber(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    PairedWriteFloor floor;
    unsigned long i = 10000;
    for (auto _ : state) floor.Time(state, [&] { benchmark::DoNotOptimize(s.SetSetting(SETTING_INTERVAL, i++)); });
    floor.Report(state);
}
BENCHMARK(BM_WriteNumber)->UseManualTime();

void BM_WriteText(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    PairedWriteFloor floor;
    // Alternate two values: a write that changes no byte leaves the file alone.
    char a[] = "C:\\Users\\someone\\exports";
    char b[] = "C:\\Users\\someone\\imports";
    int i = 0;
    for (auto _ : state) {
        floor.Time(state, [&] { benchmark::DoNotOptimize(s.SetSetting(SETTING_EXPORT_PATH, (i++ & 1) ? a : b)); });
    }
    floor.Report(state);
}
BENCHMARK(BM_WriteText)->UseManualTime();

void BM_WriteBinary(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    PairedWriteFloor floor;
    unsigned char b[6] = {1, 2, 3, 4, 5, 6};
    for (auto _ : state) {
        b[0]++;
        floor.Time(state, [&] { benchmark::DoNotOptimize(s.SetSetting(SETTING_SELECTED_ADAPTER, b, 6ul)); });
    }
    floor.Report(state);
}
BENCHMARK(BM_WriteBinary)->UseManualTime();

// A flag read that finds the files gone (removed untimed) and repairs, beside
// the 1 KB atomic write.
void ReadAfterRemoving(benchmark::State& state, CTolvarSettings& s, TOLVAR_SETTING id,
                       const std::vector<std::string>& files) {
    PairedWriteFloor floor;
    int v = 0;
    for (auto _ : state) {
        for (const std::string& file : files) std::remove(file.c_str());
        floor.Time(state, [&] { benchmark::DoNotOptimize(s.GetSetting(id, &v)); });
    }
    floor.Report(state);
}

void BM_ReadThatCopiesTheMaster(benchmark::State& state) {
    ReadAfterRemoving(state, Provisioned(1 << 10), SETTING_HIDE_TRAY_ICON, {Inst().user});
}
BENCHMARK(BM_ReadThatCopiesTheMaster)->UseManualTime();

void BM_ReadThatFillsItDefaults(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    TsStorePaths paths;
    TsGetStorePaths(s, &paths);
    fs::create_directories(fs::path(paths.it).parent_path());
    ReadAfterRemoving(state, s, SETTING_CACHE_CREDENTIALS, {paths.it});
}
BENCHMARK(BM_ReadThatFillsItDefaults)->UseManualTime();

// A read whose master file is gone as well: the master is rebuilt from the
// defaults and stamped, then copied to the user.
void BM_ReadThatRebuildsTheMaster(benchmark::State& state) {
    ReadAfterRemoving(state, Provisioned(1 << 10), SETTING_HIDE_TRAY_ICON, {Inst().user, Inst().master});
}
BENCHMARK(BM_ReadThatRebuildsTheMaster)->UseManualTime();

// ---- contention ---------------------------------------------------------------

void BM_ContendedRead(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    int v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(s.GetSetting(SETTING_HIDE_TRAY_ICON, &v));
}
BENCHMARK(BM_ContendedRead)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_ContendedWrite(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    // Every write changes the file: a value of its own per thread and step.
    unsigned long i = static_cast<unsigned long>(state.thread_index()) * 1000000ul;
    for (auto _ : state) benchmark::DoNotOptimize(s.SetSetting(SETTING_LAUNCH_LOW_TIME, i++));
}
BENCHMARK(BM_ContendedWrite)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Eight threads read and write for a fixed time: how evenly the lock shares
// itself out (min_share is the least busy thread's operations over the mean).
void BM_Fairness(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    const int threads = 8;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<long> ops(threads, 0);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                CTolvarSettings own(s);
                unsigned long v = static_cast<unsigned long>(t) * 1000000ul;
                int flag = 0;
                while (!stop.load()) {
                    if (ops[t] % 4 == 0) {
                        own.SetSetting(SETTING_LAUNCH_HIGH_TIME, v++);
                    } else {
                        own.GetSetting(SETTING_HIDE_TRAY_ICON, &flag);
                    }
                    ++ops[t];
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
        for (auto& th : pool) th.join();
        long total = 0, least = ops[0];
        for (long n : ops) {
            total += n;
            least = std::min(least, n);
        }
        state.counters["min_share"] = static_cast<double>(least) / (static_cast<double>(total) / threads);
        state.counters["ops"] = static_cast<double>(total);
    }
}
BENCHMARK(BM_Fairness)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reads here while three other processes write the same store; each read is
// timed on its own, for the median and the 99th percentile (p50_ns, p99_ns).
void BM_ReadWhileThreeProcessesWrite(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    pid_t children[3];
    for (pid_t& child : children) {
        child = fork();
        if (child == 0) {
            CTolvarSettings own;
            for (int i = 0;; ++i) own.SetSetting(SETTING_HIDE_INFORMATION, i & 1);
        }
    }
    int v = 0;
    std::vector<double> ns;
    ns.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(s.GetSetting(SETTING_HIDE_TRAY_ICON, &v));
        ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    for (pid_t child : children) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
}
BENCHMARK(BM_ReadWhileThreeProcessesWrite)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
