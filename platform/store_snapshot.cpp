// Store snapshots: what both targets keep of a store.
#include "store_snapshot.h"

#include "files.h"

CStoreSnapshot::CStoreSnapshot(const char* file) : m_strFile(file ? file : "") {
    if (m_strFile.empty()) return;
    const TsReadResult read = TsReadPlainFile(m_strFile.c_str(), &m_strBytes);
    m_bMissing = read == TS_READ_MISSING;
    m_bKept = read == TS_READ_OK || m_bMissing;
}
