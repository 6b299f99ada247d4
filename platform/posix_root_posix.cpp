#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "posix_root.h"
#include "trace.h"
#include "trust_posix.h"

namespace {

// Level and code of the problem reports the platform layer makes about a
// location it refuses (the lock's reports use 0x80046222).
const DWORD kReportLevel = 65;
const DWORD kReportCode = 0x80046223;
// Reports kept to tell a repeat; a process that refuses more places than
// this reports the further ones again.
const size_t kReportsKept = 64;

std::mutex g_mtxRoot;
std::string g_strTrustedRoot;  // the last root found trusted, for g_uTrustedUid
uid_t g_uTrustedUid = static_cast<uid_t>(-1);
struct stat g_stTrustedStat;  // the root folder as it was then

bool SameFolder(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_uid == b.st_uid && a.st_mode == b.st_mode;
}

}  // namespace

const char* TsEnvironment(const char* name) {
    // secure_getenv answers null in a process the kernel marked AT_SECURE:
    // setuid, setgid or with file capabilities.
    return secure_getenv(name);
}

std::string TsMachinePath(const char* absolutePath) {
    const char* root = TsEnvironment("TOLVAR_ROOT");
    std::string result;
    if (root && *root) {
        result = root;
        while (result.size() > 1 && result.back() == '/') result.pop_back();
        if (result == "/") result.clear();
    }
    result += absolutePath;
    return result;
}

bool TsMachineRootTrusted(std::string* why) {
    const std::string root = TsMachinePath("");
    if (root.empty()) return true;
    const uid_t uid = geteuid();
    struct stat now;
    const bool exists = lstat(root.c_str(), &now) == 0;
    {
        // Only root or this user can change a folder found trusted, so the
        // answer holds until one of them does (root handing the folder to
        // someone else shows in its owner): a walk per query would cost every
        // path a dozen lstat calls.
        std::lock_guard<std::mutex> guard(g_mtxRoot);
        if (exists && uid == g_uTrustedUid && root == g_strTrustedRoot && SameFolder(now, g_stTrustedStat)) return true;
    }
    std::string reason;
    if (TsCheckTrustedPath(root, nullptr, &reason)) {
        if (exists) {
            std::lock_guard<std::mutex> guard(g_mtxRoot);
            g_strTrustedRoot = root;
            g_uTrustedUid = uid;
            g_stTrustedStat = now;
        }
        return true;
    }
    TsReportRefusal("refusing TOLVAR_ROOT " + root + ": " + reason +
                    "; no hive, machine-wide store or folder map below it is used");
    if (why) *why = reason;
    return false;
}

bool TsInstallationRecorded() {
    if (!TsMachineRootTrusted(nullptr)) return false;
    struct stat st;
    return lstat(TsHivePath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void TsReportRefusal(const std::string& text) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (reported.count(text)) return;
        if (reported.size() >= kReportsKept) reported.clear();
        reported.insert(text);
    }
    EvTraceString(0, kReportLevel, kReportCode, text.c_str(), 0, 0, 0);
}

std::string TsHivePath() { return TsMachinePath("/var/lib/tolvar/HKLM.reg"); }
std::string TsCommonAppDataPath() { return TsMachinePath("/var/lib"); }
std::string TsWindowsFolderPath() { return TsMachinePath("/var/lib/tolvar/windows"); }
std::string TsLockFolderPath() { return TsMachinePath("/run/lock"); }
