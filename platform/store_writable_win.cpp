// Windows: a write makes a copy of the store in its folder and renames it over
// the store, so files must be creatable in the folder (tried with a scratch
// file that is deleted on close) and an existing store must open for
// deletion, which the rename over it needs.
#include <windows.h>

#include "store_writable.h"

namespace {
bool IsFolder(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string Parent(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool CanCreateIn(const std::string& folder) {
    std::string probe = folder + "\\~tolvar-writable-" + std::to_string(GetCurrentProcessId()) + ".tmp";
    HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}
}  // namespace

bool TsStoreFileWritable(const std::string& path, bool folderMadeOnDemand, std::string* reason) {
    if (path.empty()) {
        *reason = "the store has no file";
        return false;
    }
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            *reason = path + " is a folder, not a settings file";
            return false;
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            *reason = path + " is read only";
            return false;
        }
        HANDLE h = CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        } else if (GetLastError() != ERROR_SHARING_VIOLATION) {
            // Open elsewhere without sharing is no refusal of this user.
            *reason = "this user may not replace " + path;
            return false;
        }
    }
    std::string folder = Parent(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (!CanCreateIn(folder)) {
            *reason = "this user may not create files in the folder " + folder + " (a write replaces " + path +
                      " with a new file made there)";
            return false;
        }
        return true;
    }
    if (IsFolder(folder)) {
        if (CanCreateIn(folder)) return true;
        *reason = "this user may not create files in the folder " + folder;
        return false;
    }
    if (!folderMadeOnDemand) {
        *reason = "its folder " + folder + " does not exist (the library does not make it)";
        return false;
    }
    // The first read or write makes the missing levels below the nearest
    // folder that exists.
    std::string existing = folder;
    while (!existing.empty() && GetFileAttributesA(existing.c_str()) == INVALID_FILE_ATTRIBUTES) {
        existing = Parent(existing);
    }
    if (IsFolder(existing) && CanCreateIn(existing)) return true;
    *reason =
        "its folder " + folder + " does not exist yet, and this user cannot make it: " +
        (existing.empty() ? std::string("no folder above it") : existing + " is not a folder this user may write in");
    return false;
}
