// Store snapshots on POSIX: the kept bytes put back by one atomic replace.
#include <errno.h>
#include <unistd.h>

#include "atomic_file_posix.h"
#include "profile_cache_posix.h"
#include "store_snapshot.h"

BOOL CStoreSnapshot::Restore() {
    if (!m_bKept) {
        errno = EINVAL;
        return FALSE;
    }
    m_bKept = false;
    const bool done =
        m_bMissing ? unlink(m_strFile.c_str()) == 0 || errno == ENOENT : TsAtomicReplace(m_strFile, m_strBytes);
    const int error = errno;
    TsProfileCacheNoteReplaced(m_strFile.c_str());
    errno = error;
    return done ? TRUE : FALSE;
}
