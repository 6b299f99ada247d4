// Benchmarks of the settings operations beside their floors: the raw file
// read, the raw lock cycle and the atomic file write they are built on, and a
// peer INI reader on the same file. Run with bench/run for the ratio table.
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
    }
    return *settings;
}

void SizeArgs(benchmark::internal::Benchmark* b) { b->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20); }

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
    std::string path = TsLockFolderPath() + "/bench-floor.lock";
    fs::create_directories(TsLockFolderPath());
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        flock(fd, LOCK_EX);
        flock(fd, LOCK_UN);
        close(fd);
    }
}
BENCHMARK(BM_Floor_FlockCycle);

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

void BM_ReadFlag(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(static_cast<size_t>(state.range(0)));
    int v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(s.GetSetting(SETTING_HIDE_TRAY_ICON, &v));
}
BENCHMARK(BM_ReadFlag)->Apply(SizeArgs);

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
// would: the cached copy is not used and the file is read whole.
void BM_ReadFlagCacheMiss(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(static_cast<size_t>(state.range(0)));
    int fd = open(Inst().user.c_str(), O_RDONLY | O_CLOEXEC);
    int v = 0;
    for (auto _ : state) {
        state.PauseTiming();
        futimens(fd, nullptr);
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.GetSetting(SETTING_HIDE_TRAY_ICON, &v));
    }
    close(fd);
}
BENCHMARK(BM_ReadFlagCacheMiss)->Apply(SizeArgs);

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

void BM_WriteFlag(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(static_cast<size_t>(state.range(0)));
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(s.SetSetting(SETTING_HIDE_ALERTS, (i++) & 1));
}
BENCHMARK(BM_WriteFlag)->Apply(SizeArgs);

void BM_WriteNumber(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    unsigned long i = 10000;
    for (auto _ : state) benchmark::DoNotOptimize(s.SetSetting(SETTING_INTERVAL, i++));
}
BENCHMARK(BM_WriteNumber);

void BM_WriteText(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    // Alternate two values: a write that changes no byte leaves the file alone.
    char a[] = "C:\\Users\\someone\\exports";
    char b[] = "C:\\Users\\someone\\imports";
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(s.SetSetting(SETTING_EXPORT_PATH, (i++ & 1) ? a : b));
}
BENCHMARK(BM_WriteText);

void BM_WriteBinary(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    unsigned char b[6] = {1, 2, 3, 4, 5, 6};
    for (auto _ : state) {
        b[0]++;
        benchmark::DoNotOptimize(s.SetSetting(SETTING_SELECTED_ADAPTER, b, 6ul));
    }
}
BENCHMARK(BM_WriteBinary);

void BM_ReadThatCopiesTheMaster(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    int v = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(Inst().user.c_str());
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.GetSetting(SETTING_HIDE_TRAY_ICON, &v));
    }
}
BENCHMARK(BM_ReadThatCopiesTheMaster);

void BM_ReadThatFillsItDefaults(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    TsStorePaths paths;
    TsGetStorePaths(s, &paths);
    fs::create_directories(fs::path(paths.it).parent_path());
    int v = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(paths.it);
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.GetSetting(SETTING_CACHE_CREDENTIALS, &v));
    }
}
BENCHMARK(BM_ReadThatFillsItDefaults);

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

// Reads here while three other processes write the same store.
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
    for (auto _ : state) benchmark::DoNotOptimize(s.GetSetting(SETTING_HIDE_TRAY_ICON, &v));
    for (pid_t child : children) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}
BENCHMARK(BM_ReadWhileThreeProcessesWrite)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
