// Benchmarks for the Windows target, where Google Benchmark is not built: the
// same cases as settings_bench beside the real profile functions and the
// named mutex, timed as the median of several batches. Prints the JSON shape
// that bench/run reads.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TolvarAdmin.h"
#include "TolvarSettings.h"
#include "registry.h"

namespace {

// Install sets the first two and main sets g_strUser once a settings object has reported its
// paths. Being globals, they can be read by lambdas that capture nothing.
std::string g_strRoot, g_strBin, g_strUser;

// A sandbox installation in a fresh temporary folder, recorded as the
// installer records it; the per-user store lies in the bin folder
// (FeatureSet1 bit 15), so that every store of the run is inside the sandbox.
// False with the reason on stderr when it cannot be made.
bool Install() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // GetTempPathA ends its path with a backslash, so the folder name is appended directly. The
    // process id keeps the folders of concurrent runs apart.
    g_strRoot = std::string(temp) + "tolvar-bench-" + std::to_string(GetCurrentProcessId());
    g_strBin = g_strRoot + "\\bin";
    const std::string install = g_strRoot + "\\install\\";
    char failed[MAX_PATH] = {0};
    if (!TsCreateFolders(g_strBin.c_str(), failed, sizeof failed) ||
        !TsCreateFolders((install + "AutoImport").c_str(), failed, sizeof failed)) {
        std::fprintf(stderr, "cannot make %s\n", failed);
        return false;
    }
    char why[1024] = {0};
    if (!TsRecordInstallation(g_strBin.c_str(), install.c_str(), 0x8000, 0, why, sizeof why)) {
        std::fprintf(stderr, "cannot record the installation: %s\n", why);
        return false;
    }
    return true;
}

// Also runs after a failed Install, which may leave some folders behind. The error_code overload
// keeps a file that cannot be deleted from throwing.
void RemoveSandbox() {
    CRegApi::DeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\Tolvar");
    std::error_code ec;
    std::filesystem::remove_all(g_strRoot, ec);
}

struct Result {
    std::string name;
    double ns;
};
// Filled in the order of the Measure calls and printed only once all of them are done.
std::vector<Result> g_vecResults;

// Median time of one call over several batches.
void Measure(const std::string& name, int perBatch, const std::function<void()>& body) {
    // Each batch yields its mean time per call: 2000 calls in 3 ms give 1500 ns. The figure
    // includes the call through std::function.
    std::vector<double> batches;
    for (int b = 0; b < 7; ++b) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perBatch; ++i) body();
        auto end = std::chrono::steady_clock::now();
        batches.push_back(std::chrono::duration<double, std::nano>(end - start).count() / perBatch);
    }
    std::sort(batches.begin(), batches.end());
    // With seven sorted batches this is index 3, three below and three above, so one disturbed
    // batch does not shift the result.
    g_vecResults.push_back({name, batches[batches.size() / 2]});
}

// Returns an empty string both for an empty file and for one that cannot be opened. A read error
// ends the loop like the end of the file, keeping the bytes read so far.
std::string ReadAll(const std::string& path) {
    std::string out;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(h);
    return out;
}

}  // namespace

int main() {
    if (!Install()) {
        RemoveSandbox();
        return 1;
    }
    // Constructed after Install because the object settles its store paths when it opens.
    CTolvarSettings s;
    TsStorePaths paths;
    TsGetStorePaths(s, &paths);
    g_strUser = paths.user;
    int flag = 0;
    s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag);  // provisions the user's file
    // Must follow the read above, which creates the file; these bytes are the payload of the
    // atomic write below.
    const std::string content = ReadAll(g_strUser);

    Measure("BM_Floor_OpenReadClose/1024", 2000, [] { ReadAll(g_strUser); });
    // The mutex is created unowned, so the wait is what acquires it, and each pass pays for all
    // four calls.
    Measure("BM_Floor_MutexCycle", 2000, [] {
        HANDLE m = CreateMutexA(nullptr, FALSE, "QUENZA_SETTINGS_LOCK");
        WaitForSingleObject(m, INFINITE);
        ReleaseMutex(m);
        CloseHandle(m);
    });
    const std::string tmp = g_strRoot + "\\floor.tmp", dst = g_strRoot + "\\floor.ini";
    Measure("BM_Floor_AtomicWrite/1024", 100, [&] {
        HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD put = 0;
        WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
        // The flush forces the data to disk before the rename. The handle must also be closed
        // first, as it was opened without sharing and would block the move.
        FlushFileBuffers(h);
        CloseHandle(h);
        MoveFileExA(tmp.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    });
    Measure("BM_Peer_GetPrivateProfileIntA/1024", 2000,
            [] { GetPrivateProfileIntA("KDA", "HideTrayIcon", -1, g_strUser.c_str()); });
    // Shared by both flag-writing cases so that the value alternates. The peer case makes 7 * 200
    // = 1400 calls and ends on "1", so BM_WriteFlag starts with 0, again a change.
    int v = 0;
    Measure("BM_Peer_WritePrivateProfileStringA/1024", 200,
            [&] { WritePrivateProfileStringA("KDA", "HideAlerts", (v++ & 1) ? "1" : "0", g_strUser.c_str()); });

    Measure("BM_ReadFlag/1024", 2000, [&] { s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag); });
    unsigned long number = 0;
    Measure("BM_ReadNumber", 2000, [&] { s.GetSetting(SETTING_INTERVAL, &number); });
    char text[260];
    Measure("BM_ReadText", 2000, [&] { s.GetSetting(SETTING_EXPORT_PATH, text, sizeof text); });
    unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
    Measure("BM_ReadBinary", 2000, [&] { s.GetSetting(SETTING_SELECTED_ADAPTER, bytes, 1ul); });
    Measure("BM_WriteFlag/1024", 200, [&] { s.SetSetting(SETTING_HIDE_ALERTS, v++ & 1); });
    // Rises with every call, from 10000 to 11399 over 1400 writes, so no write repeats the value
    // before it.
    unsigned long n = 10000;
    Measure("BM_WriteNumber", 200, [&] { s.SetSetting(SETTING_INTERVAL, n++); });
    Measure("BM_ReadThatCopiesTheMaster", 50, [&] {
        // Deleting the file makes the next read provision it again from the master; the deletion
        // is part of the measured time.
        DeleteFileA(g_strUser.c_str());
        s.GetSetting(SETTING_HIDE_TRAY_ICON, &flag);
    });

    std::printf("{\"context\": {\"target\": \"windows\"}, \"benchmarks\": [\n");
    for (size_t i = 0; i < g_vecResults.size(); ++i) {
        // The comma is left out after the last entry, since JSON allows no trailing one.
        std::printf("  {\"name\": \"%s\", \"real_time\": %.1f, \"time_unit\": \"ns\"}%s\n",
                    g_vecResults[i].name.c_str(), g_vecResults[i].ns, i + 1 < g_vecResults.size() ? "," : "");
    }
    std::printf("]}\n");
    RemoveSandbox();
    return 0;
}
