/*
 * Isolates tests by deleting the suite's registry key on entering and leaving, as the registry
 * does not move with the sandbox folder.
 */
#include <windows.h>

#include <algorithm>

#include "support/sandbox.h"
#include "support/sandbox_backend.h"

void TsSandboxEnter(const std::string&) { TsTestRegDeleteTree("Software\\Tolvar"); }

void TsSandboxLeave() { TsTestRegDeleteTree("Software\\Tolvar"); }

void TsSandboxMakeRemovable(const std::string&) {}

std::vector<std::string> TsTestFolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    // The search needs a wildcard; the bare folder path would find the folder itself.
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

bool TsTestRunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports this function and Windows' does not. GetModuleHandleA takes no
    // reference, so nothing is released.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
