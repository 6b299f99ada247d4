// Benchmarks of the settings operations beside their floors: one cycle of
// the settings lock's flocks with a stat of the store (what a read served from
// the cache cannot go below), the same cycle with a whole read of it (what a
// read that must go to the file cannot go below), the atomic file write, and
// a peer INI reader on the same file. The floors are plain system calls, so
// they stay put whatever the library's read and write paths become. Run with
// bench/run for the ratio table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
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

#include "TolvarAdmin.h"
#include "TolvarSettings.h"

namespace fs = std::filesystem;

namespace {

std::string FolderOf(const std::string& file) { return file.substr(0, file.rfind('/')); }

// A plain whole read: open, fstat, read to the end, close.
void ReadWhole(const std::string& path, std::string* content) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        content->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < content->size()) {
            const ssize_t n = read(fd, &(*content)[got], content->size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        content->resize(got);
    }
    close(fd);
}

// A plain durable replacement: a new file beside the target, write, fsync,
// rename over the target, fsync of the folder.
void ReplaceDurably(const std::string& path, const std::string& content) {
    const std::string temp = path + ".floor-tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t put = 0;
    while (put < content.size()) {
        const ssize_t n = write(fd, content.data() + put, content.size() - put);
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    fsync(fd);
    close(fd);
    rename(temp.c_str(), path.c_str());
    const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
}

bool MakeFolders(const std::string& folder) {
    char failed[1024];
    return TsCreateFolders(folder.c_str(), failed, sizeof failed) != FALSE;
}

// A sandbox machine (TOLVAR_ROOT, HOME and XDG_CONFIG_HOME in a fresh folder
// below $TMPDIR) with an installation recorded as the installer records it:
// per-user data in the user's own folder, the stores' folders made and the
// machine-wide stores prepared. Removed when the program ends.
struct Installation {
    std::string root, master, user, it;

    Installation() {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvar-bench-XXXXXX";
        std::vector<char> buffer(tmpl.begin(), tmpl.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) Fail("cannot make the sandbox folder");
        root = buffer.data();
        setenv("TOLVAR_ROOT", (root + "/machine").c_str(), 1);
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        const std::string bin = root + "/bin", install = root + "/install/";
        if (!MakeFolders(bin) || !MakeFolders(install + "AutoImport") || !MakeFolders(root + "/home"))
            Fail("cannot make the installation's folders");
        char why[1024] = {0};
        if (!TsRecordInstallation(bin.c_str(), install.c_str(), 0, 0, why, sizeof why)) Fail(why);
        CTolvarSettings settings;
        TsStorePaths paths;
        TsGetStorePaths(settings, &paths);
        master = paths.master;
        user = paths.user;
        it = paths.it;
        if (!MakeFolders(FolderOf(paths.it)) || !MakeFolders(FolderOf(paths.adapter)))
            Fail("cannot make the stores' folders");
        if (!TsPrepareMachineStores(settings, nullptr)) Fail("cannot prepare the machine-wide stores");
    }
    ~Installation() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    [[noreturn]] void Fail(const std::string& why) {
        fprintf(stderr, "settings_bench: %s\n", why.c_str());
        if (!root.empty()) {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
        exit(1);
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
        ReadWhole(inst.user, &file);
        std::string half = padding.substr(0, padding.size() / 2);
        size_t cut = half.rfind("\r\n[");
        half = cut == std::string::npos ? std::string() : half.substr(0, cut + 2);
        ReplaceDurably(inst.user, half + file + padding.substr(half.size()));
        current = bytes;
        // A file changed within a timestamp tick is never served from the
        // cache; the steady state of a store is an older file.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return *settings;
}

// The lock files an outermost hold of the settings lock takes for the
// objects made so far (as the library reports them), kept open as the
// library keeps them: one cycle is an flock of each, in the library's order,
// and their release. No in-process layer and no check of the files: the
// floor is what the kernel makes any such hold pay.
class LockFiles {
public:
    LockFiles() {
        char files[8192] = {0}, hive[1024] = {0};
        if (!TsGetLockFiles(files, sizeof files, hive, sizeof hive)) return;
        std::string list = files;
        for (size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1) {
            const int fd = open(list.substr(at, end - at).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) m_vecFds.push_back(fd);
        }
    }
    ~LockFiles() {
        for (int fd : m_vecFds) close(fd);
    }
    LockFiles(const LockFiles&) = delete;
    LockFiles& operator=(const LockFiles&) = delete;
    void Cycle() const {
        for (int fd : m_vecFds) flock(fd, LOCK_EX);
        for (int fd : m_vecFds) flock(fd, LOCK_UN);
    }
    size_t Count() const { return m_vecFds.size(); }
    // A floor without its lock files would be no floor at all.
    bool Usable(benchmark::State& state) const {
        if (m_vecFds.empty()) state.SkipWithError("the library names no settings lock files");
        return !m_vecFds.empty();
    }

private:
    std::vector<int> m_vecFds;
};

void SizeArgs(benchmark::internal::Benchmark* b) { b->Arg(1 << 10)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20); }

// ---- floors -----------------------------------------------------------------

void BM_Floor_OpenReadClose(benchmark::State& state) {
    Provisioned(static_cast<size_t>(state.range(0)));
    std::string content;
    for (auto _ : state) {
        ReadWhole(Inst().user, &content);
        benchmark::DoNotOptimize(content.data());
    }
}
BENCHMARK(BM_Floor_OpenReadClose)->Apply(SizeArgs);

void BM_Floor_FlockCycle(benchmark::State& state) {
    Provisioned(1 << 10);
    const LockFiles locks;
    if (!locks.Usable(state)) return;
    for (auto _ : state) locks.Cycle();
    state.counters["lock_files"] = static_cast<double>(locks.Count());
}
BENCHMARK(BM_Floor_FlockCycle);

// The library's own outermost hold, the in-process layer and its checks of
// the lock files included, beside the bare flocks above.
void BM_SettingsLockHold(benchmark::State& state) {
    Provisioned(1 << 10);
    for (auto _ : state) {
        CSettingsLock hold;
        benchmark::DoNotOptimize(hold.IsHeld());
    }
}
BENCHMARK(BM_SettingsLockHold);

// The floor of a read served from a cache: the lock, and a look at the file.
void BM_Floor_LockStat(benchmark::State& state) {
    Provisioned(static_cast<size_t>(state.range(0)));
    const LockFiles locks;
    if (!locks.Usable(state)) return;
    struct stat st;
    for (auto _ : state) {
        locks.Cycle();
        benchmark::DoNotOptimize(stat(Inst().user.c_str(), &st));
    }
}
BENCHMARK(BM_Floor_LockStat)->Apply(SizeArgs);

// The floor of a read that goes to the file: the lock, and the whole file.
void BM_Floor_LockRead(benchmark::State& state) {
    Provisioned(static_cast<size_t>(state.range(0)));
    const LockFiles locks;
    if (!locks.Usable(state)) return;
    std::string content;
    for (auto _ : state) {
        locks.Cycle();
        ReadWhole(Inst().user, &content);
        benchmark::DoNotOptimize(content.data());
    }
}
BENCHMARK(BM_Floor_LockRead)->Apply(SizeArgs);

void BM_Floor_AtomicWrite(benchmark::State& state) {
    Provisioned(static_cast<size_t>(state.range(0)));
    std::string content;
    ReadWhole(Inst().user, &content);
    const std::string path = Inst().root + "/floor.ini";
    for (auto _ : state) ReplaceDurably(path, content);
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
    PairedWriteFloor() : m_strPath(Inst().root + "/paired-floor.ini") { ReadWhole(Inst().user, &m_strContent); }
    template <typename Operation>
    void Time(benchmark::State& state, Operation operation) {
        const auto start = std::chrono::steady_clock::now();
        ReplaceDurably(m_strPath, m_strContent);
        const auto between = std::chrono::steady_clock::now();
        operation();
        const auto end = std::chrono::steady_clock::now();
        m_dFloor += std::chrono::duration<double>(between - start).count();
        ++m_nCount;
        state.SetIterationTime(std::chrono::duration<double>(end - between).count());
    }
    void Report(benchmark::State& state) const {
        if (m_nCount) state.counters["floor_ns"] = m_dFloor / static_cast<double>(m_nCount) * 1e9;
    }

private:
    std::string m_strPath;
    std::string m_strContent;
    double m_dFloor = 0;
    long m_nCount = 0;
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
    ReadAfterRemoving(state, Provisioned(1 << 10), SETTING_CACHE_CREDENTIALS, {Inst().it});
}
BENCHMARK(BM_ReadThatFillsItDefaults)->UseManualTime();

// A read whose master file is gone as well: the master is rebuilt from the
// defaults and stamped, then copied to the user.
void BM_ReadThatRebuildsTheMaster(benchmark::State& state) {
    ReadAfterRemoving(state, Provisioned(1 << 10), SETTING_HIDE_TRAY_ICON, {Inst().user, Inst().master});
}
BENCHMARK(BM_ReadThatRebuildsTheMaster)->UseManualTime();

// ---- contention ---------------------------------------------------------------

// The cores this process may run on, as nproc counts them.
int Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

double ThreadCpuNs() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// N threads read the same present key through one object, all at once, for a
// fixed time. Counters: wall_ns, each thread's wall time per read (the mean
// over threads: what each reader feels); core_ns, the same scaled by
// min(threads, cores) / threads, the machine's time per read, which stays
// flat when reads do not hold each other up even with more threads than
// cores (where each thread's wall time must grow); cpu_ns, CPU time per read;
// min_share, the least busy thread's reads over the mean.
void BM_ReadThreads(benchmark::State& state) {
    CTolvarSettings& s = Provisioned(1 << 10);
    const int threads = static_cast<int>(state.range(0));
    const int cores = Cores();
    struct Tally {
        long reads = 0;
        double wallNs = 0;
        double cpuNs = 0;
    };
    for (auto _ : state) {
        std::vector<Tally> tally(static_cast<size_t>(threads));
        std::atomic<int> ready{0};
        std::atomic<bool> go{false}, stop{false};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                Tally& mine = tally[static_cast<size_t>(t)];
                int v = 0;
                ++ready;
                while (!go.load()) std::this_thread::yield();
                const auto start = std::chrono::steady_clock::now();
                const double cpu = ThreadCpuNs();
                while (!stop.load(std::memory_order_relaxed)) {
                    benchmark::DoNotOptimize(s.GetSetting(SETTING_HIDE_TRAY_ICON, &v));
                    ++mine.reads;
                }
                mine.cpuNs = ThreadCpuNs() - cpu;
                mine.wallNs =
                    std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            });
        }
        while (ready.load() < threads) std::this_thread::yield();
        go = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
        for (auto& th : pool) th.join();
        double wall = 0, cpu = 0, total = 0;
        long least = tally[0].reads;
        for (const Tally& t : tally) {
            wall += t.reads ? t.wallNs / static_cast<double>(t.reads) : 0;
            cpu += t.cpuNs;
            total += static_cast<double>(t.reads);
            least = std::min(least, t.reads);
        }
        wall /= threads;
        state.counters["wall_ns"] = wall;
        state.counters["core_ns"] = wall * std::min(threads, cores) / threads;
        state.counters["cpu_ns"] = total > 0 ? cpu / total : 0;
        state.counters["min_share"] = total > 0 ? static_cast<double>(least) / (total / threads) : 0;
        state.counters["cores"] = cores;
    }
}
BENCHMARK(BM_ReadThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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

// Reads for two seconds and at least a thousand reads (ten seconds at most),
// each timed on its own: the median, the 99th percentile and the mean
// (p50_ns, p99_ns, mean_ns) and the number of reads. Not the benchmark's own
// count: a read that waits for writers can take tens of milliseconds, and a
// 99th percentile needs hundreds of reads behind it.
void TimeEachRead(benchmark::State& state, CTolvarSettings& s) {
    int v = 0;
    for (auto _ : state) {
        std::vector<double> ns;
        ns.reserve(1 << 18);
        const auto begin = std::chrono::steady_clock::now();
        const auto enough = begin + std::chrono::seconds(2), limit = begin + std::chrono::seconds(10);
        for (auto start = begin; start < limit && (start < enough || ns.size() < 1000);
             start = std::chrono::steady_clock::now()) {
            benchmark::DoNotOptimize(s.GetSetting(SETTING_HIDE_TRAY_ICON, &v));
            ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
        }
        if (ns.empty()) continue;
        double total = 0;
        for (double n : ns) total += n;
        std::sort(ns.begin(), ns.end());
        state.counters["p50_ns"] = ns[ns.size() / 2];
        state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
        state.counters["mean_ns"] = total / static_cast<double>(ns.size());
        state.counters["reads"] = static_cast<double>(ns.size());
    }
}

// The same reads with no one else at the store: the yardstick of the case
// below, measured the same way.
void BM_ReadTimedEach(benchmark::State& state) { TimeEachRead(state, Provisioned(1 << 10)); }
BENCHMARK(BM_ReadTimedEach)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
    TimeEachRead(state, s);
    for (pid_t child : children) {
        if (child <= 0) continue;  // never kill(-1): a fork that failed made no one
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}
BENCHMARK(BM_ReadWhileThreeProcessesWrite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
