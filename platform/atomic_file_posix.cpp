#include "atomic_file_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "faults.h"
#include "identity.h"
#include "lock.h"
#include "scoped_posix.h"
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

namespace {

// A write past the process's file size limit raises SIGXFSZ, whose default
// ends the process. While one is written the signal is blocked for this
// thread, so the write fails with EFBIG instead, and the signal it left
// pending for the thread is taken back before the mask is restored; one that
// was pending before is left alone.
class NoFileSizeSignal {
public:
    NoFileSizeSignal() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGXFSZ);
        m_bBlocked = pthread_sigmask(SIG_BLOCK, &block, &m_stOld) == 0;
        sigset_t pending;
        m_bPendingBefore = !m_bBlocked || (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1);
    }
    ~NoFileSizeSignal() {
        if (!m_bBlocked) return;
        const int saved = errno;
        sigset_t pending;
        if (!m_bPendingBefore && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, SIGXFSZ);
            const struct timespec none = {0, 0};
            sigtimedwait(&only, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &m_stOld, nullptr);
        errno = saved;
    }

private:
    NoFileSizeSignal(const NoFileSizeSignal&) = delete;
    NoFileSizeSignal& operator=(const NoFileSizeSignal&) = delete;
    sigset_t m_stOld;
    bool m_bBlocked = false;
    bool m_bPendingBefore = true;
};

}  // namespace

bool TsWriteAll(int fd, const char* data, size_t size) {
    NoFileSizeSignal guard;
    while (size > 0) {
        if (TsFaultShouldFail(TS_FAULT_WRITE)) return false;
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

// Reads fd to its end into content, at most kTsMaxFileBytes. The buffer is
// sized from the file, one byte more than its size, so that a file of that
// size is read whole, end of file seen, by one short read; a file that grows
// meanwhile gets more room as needed, up to one byte past the cap. The
// buffer's old bytes are overwritten, not cleared first, so reading into a
// reused string costs no zero fill.
bool ReadToEnd(int fd, size_t expected, std::string* content) {
    const size_t cap = kTsMaxFileBytes;
    content->resize((expected < cap ? expected : cap) + 1);
    size_t used = 0;
    for (;;) {
        if (used == content->size()) {
            if (used > cap) {
                content->clear();
                errno = EFBIG;
                return false;
            }
            size_t grown = content->size() + (content->size() >> 1) + 4096;
            content->resize(grown > cap + 1 ? cap + 1 : grown);
        }
        ssize_t n = read(fd, &(*content)[used], content->size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            content->clear();
            return false;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
        // A regular file reads short only at its end.
        if (used < content->size()) break;
    }
    if (used > cap) {
        content->clear();
        errno = EFBIG;
        return false;
    }
    content->resize(used);
    return true;
}

}  // namespace

TsReadResult TsOpenPlainFile(const std::string& path, int* fd, struct stat* st) {
    // O_NONBLOCK: opening a FIFO waits for a writer, and some devices wait
    // too; nothing but a plain file is read, so nothing is ever waited for.
    *fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (*fd < 0) return errno == ENOENT || errno == ENOTDIR ? TS_READ_MISSING : TS_READ_FAILED;
    TsReadResult result = TS_READ_OK;
    int error = 0;
    if (fstat(*fd, st) != 0) {
        error = errno;
        result = TS_READ_FAILED;
    } else if (!S_ISREG(st->st_mode)) {
        error = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
        result = TS_READ_NOT_PLAIN;
    } else if (st->st_size < 0 || static_cast<unsigned long long>(st->st_size) > kTsMaxFileBytes) {
        error = EFBIG;
        result = TS_READ_TOO_LARGE;
    }
    if (result != TS_READ_OK) {
        close(*fd);
        *fd = -1;
        errno = error;
    }
    return result;
}

TsReadResult TsReadPlainFileAt(const std::string& path, std::string* content, struct stat* out) {
    int fd = -1;
    struct stat st;
    TsReadResult result = TsOpenPlainFile(path, &fd, &st);
    if (result != TS_READ_OK) {
        content->clear();
        return result;
    }
    TsUniqueFd owned(fd);
    const bool ok = ReadToEnd(fd, static_cast<size_t>(st.st_size), content);
    owned.reset();
    if (!ok) return errno == EFBIG ? TS_READ_TOO_LARGE : TS_READ_FAILED;
    *out = st;
    return TS_READ_OK;
}

TsReadResult TsReadPlainFile(const char* path, std::string* content) {
    if (!path || !*path) {
        content->clear();
        errno = ENOENT;
        return TS_READ_MISSING;
    }
    struct stat st;
    return TsReadPlainFileAt(path, content, &st);
}

bool TsReadWholeFile(const std::string& path, std::string* content, bool* missing, struct stat* out) {
    const TsReadResult result = TsReadPlainFileAt(path, content, out);
    if (missing) *missing = result == TS_READ_MISSING;
    return result == TS_READ_OK;
}

bool TsReadRegularFd(int fd, size_t expected, std::string* content) { return ReadToEnd(fd, expected, content); }

bool TsPlanWrite(const std::string& path, mode_t newMode, bool keepOldMode, TsWritePlan* plan, std::string* why) {
    std::string target;
    if (!TsCheckTrustedPath(path, &target, why)) {
        // The walk's own reason is in *why; to the caller it is a refusal.
        errno = EACCES;
        return false;
    }
    size_t slash = target.rfind('/');
    plan->target = target;
    plan->folder = target.substr(0, slash ? slash : 1);
    mode_t mode = newMode;
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            if (why) *why = target + " is not a plain file";
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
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

namespace {

// The random part of a temporary file's name. It only has to differ from the
// names of other writers' files, and an exclusive create settles any clash,
// so one getrandom call will do: a std::random_device costs tens of
// microseconds to make, under the writers' lock. Should the call fail, the
// clock and a counter still give this process names of its own.
unsigned long long TempTag() {
    unsigned long long tag = 0;
    if (getrandom(&tag, sizeof tag, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof tag)) return tag;
    static std::atomic<unsigned long long> counter{0};
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<unsigned long long>(ts.tv_sec) << 30) ^ static_cast<unsigned long long>(ts.tv_nsec) ^
           (++counter * 0x9E3779B97F4A7C15ull);
}

}  // namespace

int TsCreateTemp(const TsWritePlan& plan, std::string* temp) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[64];
        snprintf(suffix, sizeof suffix, ".tmp-%ld-%016llx", static_cast<long>(getpid()), TempTag());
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
    TsUniqueFd folder(open(plan.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder.valid()) return;
    const int dfd = folder.get();
    DIR* dir = fdopendir(dfd);
    if (!dir) return;
    folder.release();  // closedir closes it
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

    // The cause of the first failure is what the caller hears; the clean-up
    // after it must not change errno.
    int error = 0;
    bool ok = fchmod(fd, plan.mode) == 0 && fill(fd) && TsSyncFd(fd);
    if (!ok) error = errno;
    // A file system may report a failed write-back only at close (NFS).
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && (TsFaultShouldFail(TS_FAULT_RENAME) || rename(temp.c_str(), plan.target.c_str()) != 0)) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = error;
        return false;
    }
    // The rename is durable only once the folder entry is on disk. When that
    // cannot be made sure, the new file is in place but could be lost to a
    // crash: the write is not acknowledged, as git and SQLite treat a failed
    // fsync. The temporary file is gone either way. A write made under the
    // writers' lock may leave the sync to the moment the lock is given back,
    // so other writers do not wait for it (lock.h says who answers for it).
    if (!TsNamedLockDeferFolderSync(plan.folder) && !TsSyncFolder(plan.folder)) return false;
    TsRemoveStaleTemps(plan);
    return true;
}

bool TsSyncFolder(const std::string& folder) {
    const TsUniqueFd dfd(
        TsFaultShouldFail(TS_FAULT_FOLDER_SYNC) ? -1 : open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd.valid()) return false;
    while (fsync(dfd.get()) != 0) {
        if (errno == EINTR) continue;
        // Some file systems cannot sync a folder at all; they keep the rename
        // by other means, and there is nothing more to wait for.
        if (errno == EINVAL) break;
        return false;
    }
    return true;
}
