#include "atomic_file_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <random>

#include "faults.h"
#include "identity.h"
#include "trust_posix.h"

namespace {

// Temporary files older than this are stale whoever made them.
const time_t kStaleTempSeconds = 600;

bool IsHex(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool IsDecimal(const std::string& s) {
    if (s.empty() || s.size() > 10) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The maker's pid of a temporary file name's tail after ".tmp": 0 for the
// names of earlier versions (16 or 8 hex digits), -1 for no temporary name.
long TempMaker(const std::string& tail) {
    if ((tail.size() == 16 || tail.size() == 8) && IsHex(tail)) return 0;
    if (tail.size() < 3 || tail[0] != '-') return -1;
    size_t dash = tail.find('-', 1);
    if (dash == std::string::npos || !IsDecimal(tail.substr(1, dash - 1)) || !IsHex(tail.substr(dash + 1))) return -1;
    return strtol(tail.c_str() + 1, nullptr, 10);
}

// The user's own data folder (the roaming application data), "" when unknown.
std::string UserDataRoot() {
    char buffer[260];
    if (!TsGetFolderPath(TS_CSIDL_APPDATA, nullptr, buffer)) return std::string();
    return buffer;
}

bool IsBelow(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

bool TsWriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        if (TsFaultShouldFail(TS_FAULT_WRITE)) {
            errno = EIO;
            return false;
        }
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TsSyncFd(int fd) {
    if (TsFaultShouldFail(TS_FAULT_FSYNC)) return false;
    while (fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool TsReadWholeFile(const std::string& path, std::string* content, bool* missing) {
    struct stat st;
    return TsReadWholeFile(path, content, missing, &st);
}

namespace {

// Reads fd to its end into content. The buffer is sized from the file, one
// byte more than its size, so that a file of that size is read whole, end of
// file seen, by one short read; a file that grows meanwhile (or reports no
// size) gets more room as needed. The buffer's old bytes are overwritten, not
// cleared first, so reading into a reused string costs no zero fill.
bool ReadToEnd(int fd, bool regular, size_t expected, std::string* content) {
    content->resize(expected + 1);
    size_t used = 0;
    for (;;) {
        if (used == content->size()) content->resize(content->size() + (content->size() >> 1) + 4096);
        ssize_t n = read(fd, &(*content)[used], content->size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            content->clear();
            return false;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
        // A regular file reads short only at its end.
        if (regular && used < content->size()) break;
    }
    content->resize(used);
    return true;
}

}  // namespace

bool TsReadWholeFile(const std::string& path, std::string* content, bool* missing, struct stat* out) {
    if (missing) *missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (missing) *missing = (errno == ENOENT || errno == ENOTDIR);
        content->clear();
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        content->clear();
        return false;
    }
    const bool regular = S_ISREG(st.st_mode);
    const bool ok = ReadToEnd(fd, regular, regular && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0, content);
    close(fd);
    if (ok) *out = st;
    return ok;
}

bool TsReadRegularFd(int fd, size_t expected, std::string* content) { return ReadToEnd(fd, true, expected, content); }

bool TsPlanWrite(const std::string& path, mode_t newMode, bool keepOldMode, TsWritePlan* plan, std::string* why) {
    std::string target;
    if (!TsCheckTrustedPath(path, &target, why)) return false;
    size_t slash = target.rfind('/');
    plan->target = target;
    plan->folder = target.substr(0, slash ? slash : 1);
    mode_t mode = newMode;
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            if (why) *why = target + " is not a plain file";
            return false;
        }
        if (keepOldMode) mode = st.st_mode;
    }
    // A store is data: never executable, never writable by anyone else.
    mode &= 0644;
    // Below the user's own data folder everything is the user's alone,
    // whatever the umask or an earlier version left.
    std::string root = UserDataRoot();
    if (!root.empty()) {
        std::string resolvedRoot;
        if (TsCheckTrustedPath(root, &resolvedRoot, nullptr)) root = resolvedRoot;
    }
    if (IsBelow(target, root)) {
        mode &= 0600;
        for (std::string folder = plan->folder; IsBelow(folder, root); folder = folder.substr(0, folder.rfind('/'))) {
            if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                (st.st_mode & 077) != 0) {
                chmod(folder.c_str(), st.st_mode & 0700);
            }
        }
    } else if (lstat(plan->folder.c_str(), &st) == 0 && (st.st_mode & 077) == 0) {
        mode &= 0600;
    }
    plan->mode = mode;
    return true;
}

int TsCreateTemp(const TsWritePlan& plan, std::string* temp) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[64];
        snprintf(suffix, sizeof suffix, ".tmp-%ld-%016llx", static_cast<long>(getpid()),
                 static_cast<unsigned long long>(rng()));
        *temp = plan.target + suffix;
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool TsIsTempNameOf(const std::string& name, const std::string& target) {
    const std::string prefix = target + ".tmp";
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           TempMaker(name.substr(prefix.size())) >= 0;
}

void TsRemoveStaleTemps(const TsWritePlan& plan) {
    const std::string base = plan.target.substr(plan.target.rfind('/') + 1) + ".tmp";
    int dfd = open(plan.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dfd < 0) return;
    DIR* dir = fdopendir(dfd);
    if (!dir) {
        close(dfd);
        return;
    }
    const time_t now = time(nullptr);
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, base.size(), base) != 0) continue;
        const long maker = TempMaker(name.substr(base.size()));
        if (maker < 0 || maker == getpid()) continue;
        struct stat st;
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        const bool makerEnded = maker > 0 && kill(static_cast<pid_t>(maker), 0) != 0 && errno == ESRCH;
        if (makerEnded || now - st.st_mtime > kStaleTempSeconds) unlinkat(dfd, name.c_str(), 0);
    }
    closedir(dir);
}

bool TsAtomicReplace(const std::string& path, const std::string& content) {
    TsWritePlan plan;
    if (!TsPlanWrite(path, 0644, true, &plan, nullptr)) return false;
    return TsReplacePlanned(plan, [&content](int fd) { return TsWriteAll(fd, content.data(), content.size()); });
}

bool TsReplacePlanned(const TsWritePlan& plan, const std::function<bool(int fd)>& fill) {
    std::string temp;
    int fd = TsCreateTemp(plan, &temp);
    if (fd < 0) return false;

    bool ok = fchmod(fd, plan.mode) == 0 && fill(fd) && TsSyncFd(fd);
    if (close(fd) != 0) ok = false;
    if (ok && TsFaultShouldFail(TS_FAULT_RENAME)) ok = false;
    if (ok && rename(temp.c_str(), plan.target.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    // The rename is durable only once the folder entry is on disk.
    int dfd = open(plan.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        TsSyncFd(dfd);
        close(dfd);
    }
    TsRemoveStaleTemps(plan);
    return true;
}
