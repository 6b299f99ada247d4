// Latency of the watch: from the moment a change is made to the moment the
// watcher's callback has it, for a change of the program's own user (a
// library write, announced on the session bus), another user's write of a
// machine-wide store (root writes the IT-policy file; a watcher of an
// unprivileged user, who shares no bus with root, sees it in the file), and a
// hand edit of the per-user file. A small timing program: run it as root for
// all three cases (as anyone else the second is skipped); it prints p50 and
// p99 in milliseconds.
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "TolvarAdmin.h"
#include "TolvarSettings.h"
#include "TolvarWatch.h"
#include "ini_engine.h"

namespace fs = std::filesystem;

namespace {
// TOLVAR_BENCH_ROUNDS changes the number of rounds of each case.
int kRoundsDefault() {
    const char* rounds = getenv("TOLVAR_BENCH_ROUNDS");
    return rounds && atoi(rounds) > 0 ? atoi(rounds) : 200;
}
const int kRounds = kRoundsDefault();

int64_t NowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// What a round shares between the writer and the watcher, which may be two
// processes: the setting awaited and when its callback ran.
struct Round {
    std::atomic<uint32_t> awaited;
    std::atomic<int64_t> arrived;
};

Round* SharedRound() {
    void* p = mmap(nullptr, sizeof(Round), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    Round* r = new (p) Round();
    r->awaited = 0;
    r->arrived = 0;
    return r;
}

void TOLVAR_CALL OnChange(DWORD setting, DWORD, int, void* context) {
    Round* r = static_cast<Round*>(context);
    if (setting == r->awaited.load() && r->arrived.load() == 0) r->arrived = NowUs();
}

// The first folder on the way to path that others may not pass, or "".
std::string FolderClosedToOthers(const std::string& path) {
    for (std::string folder = path; folder.size() > 1; folder = folder.substr(0, folder.rfind('/'))) {
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return folder;
        if (folder.rfind('/') == 0) break;
    }
    return std::string();
}

// Runs the rounds: make(i) makes change i; the latency is until the callback.
std::vector<double> Measure(Round* r, DWORD setting, const std::function<void(int)>& make) {
    std::vector<double> ms;
    for (int i = 0; i < kRounds; ++i) {
        r->arrived = 0;
        r->awaited = setting;
        const int64_t start = NowUs();
        make(i);
        const int64_t deadline = start + 10 * 1000000;
        while (r->arrived.load() == 0 && NowUs() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (r->arrived.load() == 0) {
            fprintf(stderr, "round %d: nothing arrived within 10 s\n", i);
            continue;
        }
        ms.push_back(static_cast<double>(r->arrived.load() - start) / 1000.0);
        // Spaced, so one round's hold-back does not overlap the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ms;
}

void Report(const char* name, std::vector<double> ms) {
    if (ms.empty()) {
        printf("%-44s no figures\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
    };
    printf("%-44s n=%3zu  p50 %8.2f ms  p99 %8.2f ms\n", name, ms.size(), at(0.50), at(0.99));
}

// A private session bus; *pid is its daemon, to be ended.
std::string StartBus(const std::string& folder, pid_t* pid) {
    const std::string command =
        "dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 --address=unix:path=" + folder +
        "/bus 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return std::string();
    char address[512] = {0}, number[64] = {0};
    const bool read = fgets(address, sizeof address, out) != nullptr && fgets(number, sizeof number, out) != nullptr;
    pclose(out);
    *pid = read ? static_cast<pid_t>(atoi(number)) : 0;
    std::string text = read ? address : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvar-watch-bench-XXXXXX";
    std::vector<char> folder(tmpl.begin(), tmpl.end());
    folder.push_back('\0');
    if (!mkdtemp(folder.data())) {
        perror("mkdtemp");
        return 1;
    }
    const std::string root = folder.data();
    chmod(root.c_str(), 0755);
    setenv("TOLVAR_ROOT", (root + "/machine").c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
    const std::string bin = root + "/bin", install = root + "/install/";
    char failed[1024] = {0};
    TsCreateFolders(bin.c_str(), failed, sizeof failed);
    TsCreateFolders((install + "AutoImport").c_str(), failed, sizeof failed);
    // Per-user data in the user's folders, the IT-policy store in the
    // machine's: one store for every user.
    char why[1024] = {0};
    if (!TsRecordInstallation(bin.c_str(), install.c_str(), 0, 0, why, sizeof why)) {
        fprintf(stderr, "cannot record the installation: %s\n", why);
        std::error_code ec;
        fs::remove_all(root, ec);
        return 1;
    }
    pid_t busPid = 0;
    const std::string address = StartBus(root, &busPid);
    if (address.empty()) {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        fprintf(stderr, "no dbus-daemon: the own user's case is measured without a bus\n");
    } else {
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    TsStorePaths paths;
    {
        CTolvarSettings probe;
        TsGetStorePaths(probe, &paths);
        const std::string it = paths.it;
        TsCreateFolders(it.substr(0, it.find_last_of('/')).c_str(), failed, sizeof failed);
    }
    {
        CTolvarSettings s;
        int flag = 0;
        s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag);
        s.GetSetting(SETTING_DISABLE_ALL_UI, &flag);
        TsGetStorePaths(s, &paths);
    }
    Round* round = SharedRound();
    if (!round) return 1;

    {
        CTolvarWatcher watcher;
        if (watcher.Start(TOLVAR_WATCH_ON_THREAD, OnChange, round) != ERROR_SUCCESS) return 1;
        CTolvarSettings s;
        // Every round changes the value: the first sets 0.
        s.SetSetting(SETTING_HIDE_ALERTS, 1);
        s.SetSetting(SETTING_HIDE_INFORMATION, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Report(watcher.GetStatus() == TOLVAR_WATCH_RECEIVING ? "own user, library write (broadcast)"
                                                             : "own user, library write (file, no bus)",
               Measure(round, SETTING_HIDE_ALERTS, [&](int i) { s.SetSetting(SETTING_HIDE_ALERTS, i % 2); }));
        const std::string user = paths.user;
        Report("own user, hand edit of one value (file)", Measure(round, SETTING_HIDE_INFORMATION, [&](int i) {
                   std::string text;
                   FILE* f = fopen(user.c_str(), "rb");
                   if (!f) return;
                   char buffer[65536];
                   const size_t n = fread(buffer, 1, sizeof buffer, f);
                   fclose(f);
                   text.assign(buffer, n);
                   TsIniSet(&text, "KDA", "HideInformation", i % 2 ? "1" : "0");
                   f = fopen(user.c_str(), "wb");
                   if (!f) return;
                   fwrite(text.data(), 1, text.size(), f);
                   fclose(f);
               }));
    }

    const struct passwd* nobody = getpwnam("nobody");
    const std::string closed = FolderClosedToOthers(root);
    if (geteuid() != 0 || !nobody) {
        printf("%-44s skipped: needs root and the user nobody\n", "another user's write of the IT-policy store");
    } else if (!closed.empty()) {
        printf("%-44s skipped: nobody cannot pass %s (set TMPDIR to a folder others may pass)\n",
               "another user's write of the IT-policy store", closed.c_str());
    } else {
        const std::string home = root + "/nobody";
        fs::create_directories(home);
        if (chown(home.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) perror("chown");
        int ready[2];
        if (pipe(ready) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
            CTolvarWatcher watcher;
            if (watcher.Start(TOLVAR_WATCH_ON_THREAD, OnChange, round) != ERROR_SUCCESS) _exit(3);
            if (getenv("TOLVAR_BENCH_DEBUG")) {
                CTolvarSettings mine;
                TsStorePaths seen;
                TsGetStorePaths(mine, &seen);
                fprintf(stderr, "nobody watches %s (readable: %d)\n", seen.it, access(seen.it, R_OK) == 0);
            }
            const char one = 1;
            if (write(ready[1], &one, 1) != 1) _exit(4);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char one = 0;
        if (read(ready[0], &one, 1) == 1) {
            CTolvarSettings s;
            s.SetSetting(SETTING_DISABLE_ALL_UI, 0);  // the first round sets 1
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            Report("another user's write of the IT-policy store", Measure(round, SETTING_DISABLE_ALL_UI, [&](int i) {
                       s.SetSetting(SETTING_DISABLE_ALL_UI, i % 2 ? 0 : 1);
                   }));
        } else {
            printf("%-44s the watcher of nobody did not start\n", "another user's write of the IT-policy store");
        }
        close(ready[0]);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (busPid > 0) kill(busPid, SIGTERM);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
