#include "atomic_file_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "faults.h"

namespace {

// Follows a chain of symbolic links to the file that is to be replaced, so a
// store kept behind a link is updated where it lives and the link survives.
std::string FinalTarget(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        char buf[PATH_MAX];
        ssize_t n = readlink(current.c_str(), buf, sizeof buf - 1);
        if (n < 0) return current;
        buf[n] = '\0';
        std::string target(buf);
        if (!target.empty() && target[0] == '/') {
            current = target;
        } else {
            size_t slash = current.rfind('/');
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
    }
    return current;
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

bool TsAtomicReplace(const std::string& path, const std::string& content) {
    const std::string target = FinalTarget(path);
    size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash ? slash : 1);

    mode_t mode = 0644;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        mode = st.st_mode & 07777;
    }

    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".tmp%016llx", static_cast<unsigned long long>(rng()));
        temp = target + suffix;
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = fchmod(fd, mode) == 0 && TsWriteAll(fd, content.data(), content.size()) && TsSyncFd(fd);
    if (close(fd) != 0) ok = false;
    if (ok && TsFaultShouldFail(TS_FAULT_RENAME)) ok = false;
    if (ok && rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    // The rename is durable only once the folder entry is on disk.
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        TsSyncFd(dfd);
        close(dfd);
    }
    return true;
}
