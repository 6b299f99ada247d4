// Files and folders over the Win32 API.
#include <windows.h>

#include <new>
#include <string>

#include "atomic_file_win.h"
#include "files.h"
#include "watch_receiver.h"

struct TsFile {
    HANDLE handle;
    DWORD left;  // what may still be read of it
};

BOOL TsFindFirst(const char* path, BOOL* pbIsFolder) {
    if (pbIsFolder) *pbIsFolder = FALSE;
    if (!path || !*path) return FALSE;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(path, &data);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    if (pbIsFolder) *pbIsFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE;
    FindClose(search);
    return TRUE;
}

BOOL TsCreateDirectory(const char* path) {
    if (!path || !*path) return FALSE;
    return CreateDirectoryA(path, NULL) ? TRUE : FALSE;
}

DWORD TsLastSystemError() { return GetLastError(); }
void TsSetLastSystemError(DWORD error) { SetLastError(error); }

std::string TsSystemErrorText(DWORD error) {
    char buffer[512] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer,
                             sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) return "system error " + std::to_string(error);
    if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

namespace {
// Opens a disk file of at most kTsMaxFileBytes for reading; anything else
// (a pipe, a console, a device) is closed again unread, so nothing waits.
TsReadResult OpenDiskFile(const char* path, HANDLE* handle, DWORD* size) {
    *handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (*handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TS_READ_MISSING : TS_READ_FAILED;
    }
    TsReadResult result = TS_READ_OK;
    DWORD error = 0;
    LARGE_INTEGER length;
    if (GetFileType(*handle) != FILE_TYPE_DISK) {
        error = ERROR_INVALID_FUNCTION;
        result = TS_READ_NOT_PLAIN;
    } else if (!GetFileSizeEx(*handle, &length)) {
        error = GetLastError();
        result = TS_READ_FAILED;
    } else if (length.QuadPart > static_cast<LONGLONG>(kTsMaxFileBytes)) {
        error = ERROR_FILE_TOO_LARGE;
        result = TS_READ_TOO_LARGE;
    } else {
        *size = static_cast<DWORD>(length.QuadPart);
    }
    if (result != TS_READ_OK) {
        CloseHandle(*handle);
        *handle = INVALID_HANDLE_VALUE;
        SetLastError(error);
    }
    return result;
}
}  // namespace

TsReadResult TsReadPlainFile(const char* path, std::string* content) {
    content->clear();
    if (!path || !*path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return TS_READ_MISSING;
    }
    // A folder cannot be opened this way: CreateFileA answers access denied.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_DIRECTORY);
        return TS_READ_NOT_PLAIN;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD size = 0;
    TsReadResult result = OpenDiskFile(path, &handle, &size);
    if (result != TS_READ_OK) return result;
    // One byte more than the size, so a file that grew meanwhile is noticed.
    std::string bytes(static_cast<size_t>(size) + 1, '\0');
    DWORD used = 0;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(handle, &bytes[used], static_cast<DWORD>(bytes.size()) - used, &read, NULL)) {
            const DWORD error = GetLastError();
            CloseHandle(handle);
            SetLastError(error);
            return TS_READ_FAILED;
        }
        if (read == 0) break;
        used += read;
        if (used < bytes.size()) continue;
        if (used > kTsMaxFileBytes) {
            CloseHandle(handle);
            SetLastError(ERROR_FILE_TOO_LARGE);
            return TS_READ_TOO_LARGE;
        }
        bytes.resize(bytes.size() + 4096 > kTsMaxFileBytes + 1 ? kTsMaxFileBytes + 1 : bytes.size() + 4096);
    }
    CloseHandle(handle);
    bytes.resize(used);
    content->swap(bytes);
    return TS_READ_OK;
}

namespace {
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when text[from..] holds a character that is no separator.
bool NamesSomething(const char* text, size_t from) {
    for (size_t i = from; text[i] != '\0'; ++i) {
        if (!IsSeparator(text[i])) return true;
    }
    return false;
}
}  // namespace

BOOL TsIsBelowRoot(const char* path) {
    const char c = path[0];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && path[1] == ':' && IsSeparator(path[2])) return NamesSomething(path, 3) ? TRUE : FALSE;
    if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        // \\server\share is the root of the share: a folder below it is needed.
        size_t i = 2;
        int pieces = 0;
        while (path[i] != '\0' && pieces < 2) {
            while (IsSeparator(path[i])) ++i;
            if (path[i] == '\0') break;
            while (path[i] != '\0' && !IsSeparator(path[i])) ++i;
            ++pieces;
        }
        return pieces == 2 && NamesSomething(path, i) ? TRUE : FALSE;
    }
    return FALSE;
}

size_t TsFolderTreeStart(const std::vector<std::string>& pieces, size_t leadingSeparators, std::string* prefix) {
    // The root is the drive ("C:"), or the server and share of a UNC path.
    // Leading separators stay, so a rooted path is never rebuilt relative to
    // the current folder.
    prefix->assign(leadingSeparators, '\\');
    *prefix += pieces[0];
    if (leadingSeparators < 2 || pieces.size() < 2) return 1;
    *prefix += '\\';
    *prefix += pieces[1];
    return 2;
}

DWORD TsGetFileAttributes(const char* path) {
    if (!path || !*path) return TS_INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesA(path);
}

BOOL TsSetFileAttributes(const char* path, DWORD attributes) {
    if (!path || !*path) return FALSE;
    return SetFileAttributesA(path, attributes) ? TRUE : FALSE;
}

BOOL TsCopyFile(const char* src, const char* dst) {
    if (!src || !*src || !dst || !*dst) return FALSE;
    // CopyFileA rewrites its target in place; it fills a copy beside dst
    // instead, which then replaces dst in one step.
    std::shared_ptr<TsStoreCopy> copy = TsStoreCopyMake(dst, src);
    if (!copy || !TsStoreCopyReplace(copy.get())) return FALSE;
    // A watcher must tell this copy from another program's edit.
    TsNoteStoreWritten(dst);
    return TRUE;
}

TsFileHandle TsOpenRead(const char* path) {
    if (!path || !*path) return nullptr;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD size = 0;
    if (OpenDiskFile(path, &handle, &size) != TS_READ_OK) return nullptr;
    TsFile* file = new (std::nothrow) TsFile{handle, kTsMaxFileBytes};
    if (!file) CloseHandle(handle);
    return file;
}

BOOL TsReadFile(TsFileHandle file, void* buffer, DWORD size, DWORD* pdwRead) {
    if (pdwRead) *pdwRead = 0;
    if (!file || (!buffer && size > 0)) return FALSE;
    // A file that grows while it is read ends at the cap.
    if (size > file->left) size = file->left;
    DWORD read = 0;
    BOOL ok = ReadFile(file->handle, buffer, size, &read, NULL);
    file->left -= read;
    if (pdwRead) *pdwRead = read;
    return ok ? TRUE : FALSE;
}

void TsCloseFile(TsFileHandle file) {
    if (!file) return;
    CloseHandle(file->handle);
    delete file;
}

DWORD TsGetWindowsDirectory(char* buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    UINT length = GetWindowsDirectoryA(buffer, size);
    // A result of size or more is the space needed: nothing was written.
    if (length == 0 || length >= size) {
        buffer[0] = '\0';
        return 0;
    }
    return length;
}
