#include "file_identity_posix.h"

#include <stdint.h>

namespace {
int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// One timestamp tick, with room to spare: a file system that stores whole
// seconds (both times without nanoseconds) gets two seconds, any other 20 ms
// (the kernel's file clock ticks every 1 to 10 ms).
int64_t TickOf(const struct stat& st) {
    if (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0) return 2000000000;
    return 20000000;
}
}  // namespace

bool TsSettledBefore(const struct stat& st, const struct timespec& readAt) {
    const int64_t settled = Nanoseconds(readAt) - TickOf(st);
    return Nanoseconds(st.st_mtim) < settled && Nanoseconds(st.st_ctim) < settled;
}
