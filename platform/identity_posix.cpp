// Identity on POSIX: the system reports itself as NT-family, a token stands
// for the effective user, and the application-data folders follow the XDG
// base-directory rules (per user) and the sandbox-relocated /var/lib (common).
#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "faults.h"
#include "identity.h"
#include "posix_root.h"
#include "test_hooks.h"
#include "trust_posix.h"

namespace {

const size_t kMaxPath = 260;  // the shell's buffer, terminator included

struct PosixToken {
    uid_t euid;
};

DWORD ParseNumber(const char*& p) {
    unsigned long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > 0xFFFFFFFFul) value = 0xFFFFFFFFul;
        ++p;
    }
    return static_cast<DWORD>(value);
}

// The passwd entry of the effective user; false when there is none.
bool LookUpUser(std::string* name, std::string* home) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t size = hint > 0 ? static_cast<size_t>(hint) : 4096;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::vector<char> storage(size);
        struct passwd entry;
        struct passwd* found = nullptr;
        int rc = getpwuid_r(geteuid(), &entry, storage.data(), storage.size(), &found);
        if (rc == ERANGE) {
            size *= 2;
            continue;
        }
        if (rc != 0 || found == nullptr) return false;
        if (name) *name = found->pw_name ? found->pw_name : "";
        if (home) *home = found->pw_dir ? found->pw_dir : "";
        return true;
    }
    return false;
}

std::string UserConfigFolder() {
    const char* xdg = TsEnvironment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and
    // is ignored.
    if (xdg && xdg[0] == '/') return xdg;
    std::string home;
    const char* env = TsEnvironment("HOME");
    if (env && env[0] != '\0') {
        home = env;
    } else if (!LookUpUser(nullptr, &home)) {
        return std::string();
    }
    if (home.empty()) return std::string();
    if (home.back() != '/') home += '/';
    return home + ".config";
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void StripTrailingSlashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
}

// The machine's common folder, never made here, create flag or not: the
// system has it, and the installation's hive lies below it, so only a
// machine root without any installation lacks it, where nothing
// machine-wide is to be made.
bool CommonFolder(std::string* path) {
    if (!TsMachineRootTrusted(nullptr)) return false;
    *path = TsCommonAppDataPath();
    return IsFolder(*path);
}

}  // namespace

bool TsUserConfigFolderTrusted(std::string* folder, std::string* why) {
    std::string path = UserConfigFolder();
    StripTrailingSlashes(path);
    if (folder) *folder = path;
    if (path.empty()) return true;
    std::string reason;
    if (TsCheckTrustedPath(path, nullptr, &reason)) return true;
    TsReportRefusal("refusing the per-user folder " + path + ": " + reason + "; no per-user store below it is used");
    if (why) *why = reason;
    return false;
}

BOOL TsGetVersionEx(TsOsVersionInfo* info) {
    if (info == nullptr || info->dwOSVersionInfoSize < sizeof(TsOsVersionInfo)) return FALSE;
    struct utsname names;
    if (uname(&names) != 0) return FALSE;
    // "6.1.0-18-amd64": major, minor and patch level.
    const char* p = names.release;
    info->dwMajorVersion = ParseNumber(p);
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 0;
    if (*p == '.') {
        ++p;
        info->dwMinorVersion = ParseNumber(p);
        if (*p == '.') {
            ++p;
            info->dwBuildNumber = ParseNumber(p);
        }
    }
    info->dwPlatformId = TS_VER_PLATFORM_NT;
    memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

// Linux threads carry no identity of their own, so there is never a thread
// token and callers use the process token.
TsToken TsOpenThreadToken() { return nullptr; }

TsToken TsOpenProcessToken() {
    PosixToken* token = new (std::nothrow) PosixToken;
    if (token == nullptr) return nullptr;
    token->euid = geteuid();
    return token;
}

void TsCloseToken(TsToken token) { delete static_cast<PosixToken*>(token); }

BOOL TsGetFolderPath(int csidl, TsToken token, char* buffer) {
    (void)token;  // the folders belong to the effective user either way
    if (buffer == nullptr) return FALSE;
    const bool create = (csidl & TS_CSIDL_FLAG_CREATE) != 0;
    const int folder = csidl & 0xFF;
    std::string path;
    if (folder == TS_CSIDL_APPDATA) {
        // A folder another user could change would hand this process that
        // user's values (root run with a user's environment reading the
        // user's file), so it is not used at all.
        if (!TsUserConfigFolderTrusted(&path, nullptr)) return FALSE;
        if (path.empty() || path.size() >= kMaxPath) return FALSE;
        if (create ? !TsMakeTrustedFolders(path, 0700) : !IsFolder(path)) return FALSE;
    } else if (folder == TS_CSIDL_COMMON_APPDATA) {
        if (!CommonFolder(&path)) return FALSE;
        StripTrailingSlashes(path);
        if (path.empty() || path.size() >= kMaxPath) return FALSE;
    } else {
        return FALSE;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL TsGetUserNameSam(char* buffer, DWORD* pdwSize) {
    if (pdwSize == nullptr) return FALSE;
    char host[HOST_NAME_MAX + 1];
    memset(host, 0, sizeof host);
    if (gethostname(host, sizeof host - 1) != 0) return FALSE;
    char* dot = strchr(host, '.');
    if (dot) *dot = '\0';
    std::string user;
    if (!LookUpUser(&user, nullptr) || user.empty() || host[0] == '\0') return FALSE;
    std::string sam = std::string(host) + "\\" + user;
    const size_t needed = sam.size() + 1;
    if (needed > 0xFFFFFFFFu) return FALSE;
    if (buffer == nullptr || *pdwSize < needed) {
        *pdwSize = static_cast<DWORD>(needed);
        return FALSE;
    }
    memcpy(buffer, sam.c_str(), needed);
    // As GetUserNameExA: on success the size excludes the terminator.
    *pdwSize = static_cast<DWORD>(sam.size());
    return TRUE;
}

namespace {
UINT g_uLeadByteCodePage = 0;
}  // namespace

BOOL TsIsLeadByte(unsigned char c) {
    if (g_uLeadByteCodePage == 932) return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? TRUE : FALSE;
    return FALSE;
}

void TsSetLeadByteCodePage(UINT codePage) { g_uLeadByteCodePage = codePage; }
