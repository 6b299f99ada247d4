// Files and folders over POSIX.
//
// The directory search mimics the Windows one closely enough for the library:
// only the last component is a pattern, '*' matches any run of characters, '?'
// exactly one, and a pattern ending in ".*" also matches a name without that
// extension (so "*.*" matches every name, as on Windows). Matching is
// case-sensitive, as the file system is. Entries are tried in readdir order,
// "." and ".." included, and the first match decides.
//
// DOS attributes other than the folder bit are kept the way Samba and Wine
// keep them: as "0x<hex>" text in the user.DOSATTRIB extended attribute. Where
// the file system refuses user extended attributes, setting them fails and
// reading them yields only the folder bit.
//
// TsOpenRead cannot keep writers out as FILE_SHARE_READ does on Windows; POSIX
// has no mandatory sharing mode. Like every reader here it opens without
// waiting and reads only a plain file, up to kTsMaxFileBytes. Writers of the library replace files by
// rename, so an open reader keeps seeing the file it opened.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <new>
#include <string>

#include "atomic_file_posix.h"
#include "faults.h"
#include "files.h"
#include "identity.h"
#include "posix_root.h"
#include "profile_cache_posix.h"
#include "scoped_posix.h"
#include "trust_posix.h"

struct TsFile {
    int fd;
    size_t left;  // what may still be read of it
};

namespace {

const char kDosAttrib[] = "user.DOSATTRIB";
const DWORD kAttributeReadOnly = 0x1u;
const DWORD kAttributeNormal = 0x80u;

bool HasWildcard(const char* s) { return strpbrk(s, "*?") != nullptr; }

// Windows-style match of one name against one pattern (see the file comment).
bool Match(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    if (pattern[0] == '.' && pattern[1] == '*' && pattern[2] == '\0' && *name == '\0') return true;
    if (*pattern == '*') {
        while (*pattern == '*') ++pattern;
        if (*pattern == '\0') return true;
        for (const char* p = name;; ++p) {
            if (Match(pattern, p)) return true;
            if (*p == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    if (*pattern == '?' || *pattern == *name) return Match(pattern + 1, name + 1);
    return false;
}

bool IsFolderPath(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Parses the hex text Wine writes; Samba may follow it with a NUL and binary
// data, which is ignored.
bool ReadDosAttrib(int fd, const char* path, DWORD* attributes) {
    char buf[64];
    ssize_t n =
        fd >= 0 ? fgetxattr(fd, kDosAttrib, buf, sizeof buf - 1) : getxattr(path, kDosAttrib, buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    char* end = nullptr;
    unsigned long value = strtoul(buf, &end, 16);
    if (end == buf) return false;
    *attributes = static_cast<DWORD>(value);
    return true;
}

}  // namespace

BOOL TsFindFirst(const char* path, BOOL* pbIsFolder) {
    if (pbIsFolder) *pbIsFolder = FALSE;
    if (!path || !*path) return FALSE;
    std::string full(path);
    if (full.back() == '/') return FALSE;

    size_t slash = full.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? full : full.substr(slash + 1);

    std::string found;
    if (!HasWildcard(pattern.c_str())) {
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) return FALSE;
        found = full;
    } else {
        DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
        if (!dir) return FALSE;
        for (;;) {
            errno = 0;
            struct dirent* entry = readdir(dir);
            if (!entry) break;
            if (Match(pattern.c_str(), entry->d_name)) {
                found = folder + entry->d_name;
                break;
            }
        }
        closedir(dir);
        if (found.empty()) return FALSE;
    }
    if (pbIsFolder) *pbIsFolder = IsFolderPath(found) ? TRUE : FALSE;
    return TRUE;
}

namespace {
// The user's own data folders are the user's alone; the machine's are
// readable by all.
mode_t FolderModeFor(const std::string& resolved) {
    char userData[260];
    return TsGetFolderPath(TS_CSIDL_APPDATA, nullptr, userData) &&
                   resolved.compare(0, strlen(userData) + 1, std::string(userData) + "/") == 0
               ? 0700
               : 0755;
}
}  // namespace

BOOL TsCreateDirectory(const char* path) {
    if (!path || !*path) return FALSE;
    // Never below a folder or through a link that another user controls.
    return TsMakeTrustedFolder(path, 0755, FolderModeFor) ? TRUE : FALSE;
}

DWORD TsLastSystemError() { return static_cast<DWORD>(errno); }
void TsSetLastSystemError(DWORD error) { errno = static_cast<int>(error); }

std::string TsSystemErrorText(DWORD error) {
    char buf[256];
    // The GNU strerror_r answers the text, which may not be buf.
    const char* text = strerror_r(static_cast<int>(error), buf, sizeof buf);
    std::string reason = text ? text : "unknown error";
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}

BOOL TsIsBelowRoot(const char* path) { return path[0] == '/' && path[strspn(path, "/")] != '\0' ? TRUE : FALSE; }

size_t TsFolderTreeStart(const std::vector<std::string>& pieces, size_t leadingSeparators, std::string* prefix) {
    // An absolute path starts at "/", which always exists, so every piece is
    // tested and created; a relative one keeps its first piece as given.
    if (leadingSeparators > 0) {
        prefix->assign(leadingSeparators, '/');
        return 0;
    }
    *prefix = pieces[0];
    return 1;
}

DWORD TsGetFileAttributes(const char* path) {
    if (!path || !*path) return TS_INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(path, &st) != 0) return TS_INVALID_FILE_ATTRIBUTES;
    DWORD attributes = 0;
    if (!ReadDosAttrib(-1, path, &attributes)) attributes = 0;
    attributes &= ~(TS_FILE_ATTRIBUTE_DIRECTORY | kAttributeNormal);
    if (S_ISDIR(st.st_mode)) attributes |= TS_FILE_ATTRIBUTE_DIRECTORY;
    if (attributes == 0) attributes = kAttributeNormal;
    return attributes;
}

BOOL TsSetFileAttributes(const char* path, DWORD attributes) {
    if (!path || !*path) return FALSE;
    struct stat st;
    if (stat(path, &st) != 0) return FALSE;
    // The folder bit comes from the file system, never from the attribute.
    DWORD stored = attributes & ~(TS_FILE_ATTRIBUTE_DIRECTORY | kAttributeNormal);
    if (stored == 0) {
        if (removexattr(path, kDosAttrib) == 0 || errno == ENODATA) return TRUE;
        return FALSE;
    }
    char text[16];
    int len = snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(stored));
    return setxattr(path, kDosAttrib, text, static_cast<size_t>(len), 0) == 0 ? TRUE : FALSE;
}

BOOL TsCopyFile(const char* src, const char* dst) {
    if (!src || !*src || !dst || !*dst) return FALSE;
    if (TsFaultShouldFail(TS_FAULT_COPY)) return FALSE;

    // A destination marked read-only is refused, as Windows refuses it.
    DWORD dstAttributes = TsGetFileAttributes(dst);
    if (dstAttributes != TS_INVALID_FILE_ATTRIBUTES && (dstAttributes & kAttributeReadOnly)) {
        errno = EACCES;
        return FALSE;
    }

    // The master file is read as every file is: never waiting on a FIFO or
    // device, a plain file of bounded size only.
    int inFd = -1;
    struct stat st;
    if (TsOpenPlainFile(src, &inFd, &st) != TS_READ_OK) return FALSE;
    TsUniqueFd source(inFd);

    TsWritePlan plan;
    // The copy takes the source's mode, as CopyFileA takes its attributes.
    if (!TsPlanWrite(dst, st.st_mode, false, &plan, nullptr)) return FALSE;
    const int in = source.get();
    const bool ok = TsReplacePlanned(plan, [in](int out) {
        char buf[8192];
        size_t copied = 0;
        for (;;) {
            ssize_t n = read(in, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) break;
            copied += static_cast<size_t>(n);
            // A source that grows past the cap while it is copied is not
            // copied at all.
            if (copied > kTsMaxFileBytes) {
                errno = EFBIG;
                return false;
            }
            if (!TsWriteAll(out, buf, static_cast<size_t>(n))) return false;
        }
        // The DOS attributes travel with the copy, as CopyFileA carries them.
        char attr[64];
        ssize_t n = fgetxattr(in, kDosAttrib, attr, sizeof attr);
        if (n > 0) fsetxattr(out, kDosAttrib, attr, static_cast<size_t>(n), 0);
        return true;
    });
    source.reset();
    if (!ok) return FALSE;
    TsProfileCacheNoteReplaced(dst);
    return TRUE;
}

TsFileHandle TsOpenRead(const char* path) {
    if (!path || !*path) return nullptr;
    int fd = -1;
    struct stat st;
    if (TsOpenPlainFile(path, &fd, &st) != TS_READ_OK) return nullptr;
    TsUniqueFd owned(fd);
    TsFile* file = new (std::nothrow) TsFile{fd, kTsMaxFileBytes};
    if (file) owned.release();  // the handle closes it
    return file;
}

BOOL TsReadFile(TsFileHandle file, void* buffer, DWORD size, DWORD* pdwRead) {
    if (pdwRead) *pdwRead = 0;
    if (!file || (!buffer && size > 0)) return FALSE;
    // Fill the whole request unless the end comes first, as ReadFile does for
    // a disk file: callers take a short read for the end of the file. A file
    // that grows while it is read ends at the cap.
    if (size > file->left) size = static_cast<DWORD>(file->left);
    char* p = static_cast<char*>(buffer);
    DWORD total = 0;
    while (total < size) {
        ssize_t n = read(file->fd, p + total, size - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (pdwRead) *pdwRead = total;
            file->left -= total;
            return FALSE;
        }
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    file->left -= total;
    if (pdwRead) *pdwRead = total;
    return TRUE;
}

void TsCloseFile(TsFileHandle file) {
    if (!file) return;
    close(file->fd);
    delete file;
}

DWORD TsGetWindowsDirectory(char* buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    // Below a machine root another user controls, no stand-in either: a
    // per-user store there would be that user's file.
    if (!TsMachineRootTrusted(nullptr)) {
        buffer[0] = '\0';
        return 0;
    }
    std::string folder = TsWindowsFolderPath();
    if (folder.size() + 1 > size) {
        buffer[0] = '\0';
        return 0;
    }
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    return static_cast<DWORD>(folder.size());
}
