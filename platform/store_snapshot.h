// A store's bytes as they are before a change, kept so that a change of
// several stores can put one back when a later store cannot be written.
#ifndef TOLVAR_PLATFORM_STORE_SNAPSHOT_H
#define TOLVAR_PLATFORM_STORE_SNAPSHOT_H

#include <string>

#include "TolvarTypes.h"

// Not safe for concurrent use; the caller holds the settings lock from the
// snapshot to the set-back, so nothing else of the suite writes in between.
class CStoreSnapshot {
public:
    // Keeps the bytes file holds now, read as every whole file is read, or
    // that there is no such file.
    explicit CStoreSnapshot(const char* file);

    // False when the store could be kept neither as bytes nor as missing
    // (unreadable, no plain file, no copy could be made): nothing to put back.
    bool Kept() const { return m_bKept; }
    // Puts the store back as it was in one step: one replace of the file
    // with the kept bytes (POSIX: an atomic replace; Windows: a copy beside
    // the store that is flushed and renamed over it, as a profile batch
    // commits), or its removal when there was none. TRUE once
    // done; FALSE, with the thread's last system error, when the store is
    // still as changed. A second call does nothing and answers FALSE.
    BOOL Restore();

private:
    CStoreSnapshot(const CStoreSnapshot&) = delete;
    CStoreSnapshot& operator=(const CStoreSnapshot&) = delete;

    std::string m_strFile;
    bool m_bKept = false;
    bool m_bMissing = false;  // there was no file
    std::string m_strBytes;
};

#endif
