// The cost of the per-user folder map as it grows: a lookup of one user's
// folder, and a settings object's construction and first read (which resolves
// and records the caller's own entry), with 10 and with 40,000 entries of
// another domain's users (hive keys) in the map; and the parse of a hive that still holds the whole map itself. Read
// each case at 40,000 as a ratio to the same case at 10:
//   build/bench-native/bench/folder_map_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TolvarAdmin.h"
#include "TolvarSettings.h"
#include "hive.h"
#include "posix_root.h"
#include "registry.h"

namespace fs = std::filesystem;

namespace {

const char kMapKey[] = "Software\\Tolvar\\Wireless\\Folders\\";

std::string UserName(long i) { return "user" + std::to_string(i); }

// A sandbox installation whose folder map holds `users` entries of another
// domain, which the hive keeps.
class Machine {
public:
    explicit Machine(long users) {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvar-mapbench-XXXXXX";
        std::vector<char> folder(tmpl.begin(), tmpl.end());
        folder.push_back('\0');
        if (!mkdtemp(folder.data())) {
            perror("mkdtemp");
            exit(1);
        }
        m_strRoot = folder.data();
        setenv("TOLVAR_ROOT", (m_strRoot + "/machine").c_str(), 1);
        setenv("HOME", (m_strRoot + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_strRoot + "/home/.config").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        fs::create_directories(m_strRoot + "/bin");
        fs::create_directories(m_strRoot + "/install");
        char why[1024] = {0};
        if (!TsRecordInstallation((m_strRoot + "/bin").c_str(), (m_strRoot + "/install/").c_str(), 0, 0, why,
                                  sizeof why)) {
            fprintf(stderr, "cannot record the installation: %s\n", why);
            exit(1);
        }
        // "HOST" is no domain of this machine, so its entries are hive keys
        // (a local account's entry is a file in its own home).
        std::string hive;
        {
            std::ifstream in(TsHivePath());
            hive.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        for (long i = 0; i < users; ++i) {
            hive += "\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless\\Folders\\HOST\\" + UserName(i) +
                    "]\n\"Path\"=\"/home/" + UserName(i) + "/.config/Tolvar/Wireless/\"\n";
        }
        std::ofstream(TsHivePath()) << hive;
        // The first read provisions the per-user file and records the
        // caller's own entry; what is measured is every read after it.
        CTolvarSettings settings;
        int flag = 0;
        settings.GetSetting(SETTING_HIDE_TRAY_ICON, &flag);
    }
    ~Machine() {
        std::error_code ec;
        fs::remove_all(m_strRoot, ec);
    }

private:
    std::string m_strRoot;
};

// One machine per size, kept for the whole run.
Machine& MachineWith(long users) {
    // Destroyed at exit, which removes each sandbox.
    static std::map<long, std::unique_ptr<Machine>> machines;
    std::unique_ptr<Machine>& m = machines[users];
    if (!m) m.reset(new Machine(users));
    return *m;
}

void BM_MapLookupOfOneUser(benchmark::State& state) {
    const long users = state.range(0);
    MachineWith(users);
    const std::string key = kMapKey + std::string("HOST\\") + UserName(users / 2);
    for (auto _ : state) {
        CRegApi reg;
        char folder[1024];
        long rc = reg.OpenKey(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS);
        if (rc == 0) rc = reg.QueryValue("Path", folder, sizeof folder);
        if (rc != 0) state.SkipWithError("lookup failed");
        benchmark::DoNotOptimize(folder);
    }
}
BENCHMARK(BM_MapLookupOfOneUser)->Arg(10)->Arg(40000);

// What one `get` of the tool does: construct (resolving and recording the
// caller's folder) and read one per-user flag.
void BM_ConstructAndRead(benchmark::State& state) {
    MachineWith(state.range(0));
    for (auto _ : state) {
        CTolvarSettings settings;
        int flag = -1;
        if (settings.GetSetting(SETTING_HIDE_TRAY_ICON, &flag) != ERROR_SUCCESS) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(flag);
    }
}
BENCHMARK(BM_ConstructAndRead)->Arg(10)->Arg(40000);

// A hive that still holds the map itself (as an older version wrote it):
// a parse and one lookup, as each new process makes it. Linear in the
// entries, where it used to be quadratic.
void BM_HiveWithTheMapParseAndFind(benchmark::State& state) {
    const long users = state.range(0);
    std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless]\n\"BinDir\"=\"/opt/bin\"\n";
    for (long i = 0; i < users; ++i) {
        text += "\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless\\Folders\\HOST\\" + UserName(i) +
                "]\n\"Path\"=\"/home/" + UserName(i) + "/\"\n";
    }
    std::vector<std::string> names;
    TsHiveSplitPath("Software\\Tolvar\\Wireless\\Folders\\HOST\\" + UserName(users / 2), &names);
    for (auto _ : state) {
        TsHiveKey root;
        TsHiveParse(text, &root, nullptr);
        if (!TsHiveFind(root, names)) state.SkipWithError("entry not found");
    }
    state.counters["entries"] = static_cast<double>(users);
}
BENCHMARK(BM_HiveWithTheMapParseAndFind)->Arg(10)->Arg(2000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
