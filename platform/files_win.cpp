// Files and folders over the Win32 API.
#include <windows.h>

#include <new>

#include "files.h"
#include "watch_receiver.h"

struct TsFile {
    HANDLE handle;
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
    if (!CopyFileA(src, dst, FALSE)) return FALSE;
    // A watcher must tell this copy from another program's edit.
    TsNoteStoreWritten(dst);
    return TRUE;
}

TsFileHandle TsOpenRead(const char* path) {
    if (!path || !*path) return nullptr;
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    TsFile* file = new (std::nothrow) TsFile{handle};
    if (!file) CloseHandle(handle);
    return file;
}

BOOL TsReadFile(TsFileHandle file, void* buffer, DWORD size, DWORD* pdwRead) {
    if (pdwRead) *pdwRead = 0;
    if (!file || (!buffer && size > 0)) return FALSE;
    DWORD read = 0;
    BOOL ok = ReadFile(file->handle, buffer, size, &read, NULL);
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
