// What a copy of a file kept in memory is checked against before it is used
// again: the file's device, inode, size, and modification and change times to
// the nanosecond. Timestamps are coarse (the kernel stamps files from a clock
// that ticks every few milliseconds, some file systems keep whole seconds)
// and inode numbers are reused after a rename, so a copy read within one tick
// of the file's last change could go stale without the identity changing:
// such a copy is never trusted (git's "racy" index rule). A change by any
// program moves the change time, which no program can set back.
#ifndef TOLVAR_PLATFORM_FILE_IDENTITY_POSIX_H
#define TOLVAR_PLATFORM_FILE_IDENTITY_POSIX_H

#include <sys/stat.h>
#include <time.h>

struct TsFileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0};
    struct timespec ctime = {0, 0};

    TsFileIdentity() = default;
    explicit TsFileIdentity(const struct stat& st)
        : dev(st.st_dev), ino(st.st_ino), size(st.st_size), mtime(st.st_mtim), ctime(st.st_ctim) {}
    bool operator==(const TsFileIdentity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// Whether a copy of the file whose stat is st, read after readAt
// (CLOCK_REALTIME, taken before the read), may be trusted for as long as the
// identity holds: both times lie at least one tick before readAt.
bool TsSettledBefore(const struct stat& st, const struct timespec& readAt);

#endif
