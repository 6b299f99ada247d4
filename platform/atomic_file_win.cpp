// Store replacement over the Win32 API.
//
// MoveFileExA is the replace: it is one rename of the file system on Windows
// and under Wine (rename(2)). ReplaceFileA is not used: Wine implements it as
// two moves, the old store first to a name of its own and then the new one
// into place, so a kill between them would leave no store at all.
#include "atomic_file_win.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <new>

#include "ascii.h"

struct TsStoreCopy {
    std::string store;
    std::string path;
    DWORD attributes = 0;  // of the edited store, given to the copy before the rename (0: none)
    bool placed = false;   // renamed over the store: nothing left to remove
};

namespace {

const char kCopyInfix[] = ".tmp-";
const ULONGLONG kStaleAge = 10ull * 60 * 10000000;  // ten minutes in FILETIME units
const DWORD kCopyAttempts = 16;
// What a store keeps of its attributes across a replace; read-only never
// gets this far.
const DWORD kKeptAttributes =
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A rename over a file that some program has open fails with
// ERROR_ACCESS_DENIED or ERROR_SHARING_VIOLATION (Wine refuses it even when
// the opener allowed deletion); readers of the suite hold the lock, so only
// another program's short read is expected, and a few short waits outlast it.
const DWORD kRenameWaitsMs[] = {1, 2, 4, 8, 16, 32, 32};

std::string FolderOf(const std::string& path) {
    size_t sep = path.find_last_of("\\/");
    return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string NameOf(const std::string& path) {
    size_t sep = path.find_last_of("\\/");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

unsigned long long NextRandom() {
    // Names need only be unlikely to meet, since the copy is made with
    // CREATE_NEW; the counter keeps two copies of one thread apart.
    static std::atomic<unsigned long long> counter{0};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    unsigned long long x = static_cast<unsigned long long>(now.QuadPart) ^
                           (static_cast<unsigned long long>(GetCurrentThreadId()) << 32) ^
                           (++counter * 0x9E3779B97F4A7C15ull);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// ERROR_ACCESS_DENIED when the store is one a write must not replace, as the
// system refuses to write into a read-only file or a folder; else 0.
DWORD StoreRefusal(const std::string& store) {
    DWORD attributes = GetFileAttributesA(store.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ERROR_SUCCESS;
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

void RemoveCopy(const std::string& path) {
    // CopyFileA gives the copy the source's attributes, read-only included.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
}

void ReleaseCopy(TsStoreCopy* copy) {
    const DWORD error = GetLastError();
    if (!copy->placed) RemoveCopy(copy->path);
    delete copy;
    SetLastError(error);
}

bool Flush(const std::string& path) {
    // FlushFileBuffers needs write access, which a read-only copy refuses.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly && !SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    bool ok = file != INVALID_HANDLE_VALUE;
    if (ok) {
        ok = FlushFileBuffers(file) != 0;
        const DWORD error = GetLastError();
        CloseHandle(file);
        SetLastError(error);
    }
    if (readOnly) {
        const DWORD error = GetLastError();
        if (!SetFileAttributesA(path.c_str(), attributes) && ok) return false;
        SetLastError(error);
    }
    return ok;
}

ULONGLONG Ticks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// True when the process that made a copy last written at `written` has ended.
// Process ids come back soon (under Wine at once), so a running process with
// the copy's id made it only if it had started by then. *self tells that the
// copy is this process's own.
bool MakerEnded(DWORD pid, ULONGLONG written, bool* self) {
    *self = false;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    FILETIME created, exited, kernel, user;
    if (!ended && GetProcessTimes(process, &created, &exited, &kernel, &user) && Ticks(created) > written) ended = true;
    CloseHandle(process);
    if (!ended && pid == GetCurrentProcessId()) *self = true;
    return ended;
}

}  // namespace

std::shared_ptr<TsStoreCopy> TsStoreCopyMake(const std::string& store, const char* source) {
    if (store.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DWORD refusal = StoreRefusal(store);
    if (refusal != ERROR_SUCCESS) {
        SetLastError(refusal);
        return nullptr;
    }
    std::string from = source ? std::string(source) : store;
    DWORD attributes = 0;
    if (!source) {
        attributes = GetFileAttributesA(store.c_str());
        // Any other reason (a missing folder above all) meets the copy's own
        // creation below and fails there with the system's reason.
        if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) from.clear();
        // Given to the copy at the end: CopyFileA does not carry them over
        // under Wine.
        attributes = attributes == INVALID_FILE_ATTRIBUTES ? 0 : (attributes & kKeptAttributes);
        if (attributes == 0 && !from.empty()) attributes = FILE_ATTRIBUTE_NORMAL;
    }

    TsStoreCopy* made = new (std::nothrow) TsStoreCopy;
    if (!made) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    made->store = store;
    made->attributes = attributes;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (DWORD attempt = 0; attempt < kCopyAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "%s%lu-%016llx", kCopyInfix, GetCurrentProcessId(), NextRandom());
        made->path = store + suffix;
        file = CreateFileA(made->path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        delete made;
        SetLastError(error);
        return nullptr;
    }
    CloseHandle(file);
    std::shared_ptr<TsStoreCopy> copy(made, ReleaseCopy);
    // The name was taken exclusively above; the copy then fills it.
    if (!from.empty() && !CopyFileA(from.c_str(), made->path.c_str(), FALSE)) return nullptr;
    return copy;
}

const std::string& TsStoreCopyPath(const TsStoreCopy& copy) { return copy.path; }

BOOL TsStoreCopyReplace(TsStoreCopy* copy) {
    if (!copy || copy->placed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool ok = Flush(copy->path);
    if (ok && copy->attributes != 0) {
        const DWORD now = GetFileAttributesA(copy->path.c_str());
        const DWORD wanted = copy->attributes == FILE_ATTRIBUTE_NORMAL ? 0 : copy->attributes;
        if (now == INVALID_FILE_ATTRIBUTES ||
            ((now & kKeptAttributes) != wanted && !SetFileAttributesA(copy->path.c_str(), copy->attributes))) {
            ok = false;
        }
    }
    if (ok) {
        // Checked again at the last moment: MoveFileExA itself replaces a
        // read-only file under Wine.
        const DWORD refusal = StoreRefusal(copy->store);
        if (refusal != ERROR_SUCCESS) {
            SetLastError(refusal);
            ok = false;
        }
    }
    for (size_t wait = 0; ok; ++wait) {
        if (MoveFileExA(copy->path.c_str(), copy->store.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            break;
        }
        const DWORD error = GetLastError();
        const bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!busy || wait == sizeof kRenameWaitsMs / sizeof kRenameWaitsMs[0] || StoreRefusal(copy->store)) {
            SetLastError(error);
            ok = false;
            break;
        }
        Sleep(kRenameWaitsMs[wait]);
    }
    if (!ok) {
        const DWORD error = GetLastError();
        RemoveCopy(copy->path);
        copy->placed = true;  // nothing of it is left
        SetLastError(error);
        return FALSE;
    }
    copy->placed = true;
    TsRemoveStaleStoreCopies(copy->store);
    return TRUE;
}

bool TsIsStoreCopyName(const std::string& name, const std::string& storeName, DWORD* maker) {
    const std::string prefix = storeName + kCopyInfix;
    if (name.size() <= prefix.size() || !TsEqualIgnoringAsciiCase(name.substr(0, prefix.size()), prefix)) return false;
    const std::string rest = name.substr(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 10 || rest.size() - dash - 1 != 16) return false;
    unsigned long long pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return false;
        pid = pid * 10 + static_cast<unsigned>(rest[i] - '0');
    }
    for (size_t i = dash + 1; i < rest.size(); ++i) {
        if (TsHexDigitValue(rest[i]) < 0) return false;
    }
    if (pid > 0xFFFFFFFFull) return false;
    if (maker) *maker = static_cast<DWORD>(pid);
    return true;
}

void TsRemoveStaleStoreCopies(const std::string& store) {
    const DWORD error = GetLastError();
    const std::string folder = FolderOf(store);
    const std::string storeName = NameOf(store);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((store + kCopyInfix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        SetLastError(error);
        return;
    }
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    const ULONGLONG now = Ticks(nowTime);
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        DWORD maker = 0;
        if (!TsIsStoreCopyName(found.cFileName, storeName, &maker)) continue;
        const ULONGLONG written = Ticks(found.ftLastWriteTime);
        bool self = false;
        const bool ended = MakerEnded(maker, written, &self);
        // This process's own copy may belong to a batch still open.
        const bool old = !self && now > written && now - written > kStaleAge;
        if (ended || old) RemoveCopy(folder + found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    SetLastError(error);
}
