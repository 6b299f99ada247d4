// Profile functions over the Windows private-profile API, with the argument
// checks the library relies on made before Windows sees the call.
#include <windows.h>

#include "atomic_file_win.h"
#include "files.h"
#include "ini_engine.h"
#include "profile.h"
#include "test_hooks.h"
#include "watch_receiver.h"

DWORD TsGetPrivateProfileInt(const char* section, const char* key, int nDefault, const char* file) {
    // Null names would make Windows enumerate, and a null or empty file name
    // means a file in the Windows folder: a store path refused for its length
    // is empty and must name no file at all.
    if (!section || !key || !file || !*file) return static_cast<DWORD>(nDefault);
    return static_cast<DWORD>(GetPrivateProfileIntA(section, key, nDefault, file));
}

DWORD TsGetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer, DWORD size,
                                const char* file) {
    if (!buffer || size == 0) return 0;
    if (!section || !key || !file || !*file) return TsIniCopyOut(TsIniCookDefault(defaultText), buffer, size);
    return GetPrivateProfileStringA(section, key, defaultText ? defaultText : "", buffer, size, file);
}

BOOL TsWritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
    CProfileBatch batch(file);
    return batch.WriteString(section, key, value) && batch.Commit() ? TRUE : FALSE;
}

namespace {
// The profile functions may keep a file's text cached by its name; a copy's
// name is never used again, so its entry is written out and dropped before
// the copy is renamed or removed.
void ForgetCopy(const std::string& copy) { WritePrivateProfileStringA(NULL, NULL, NULL, copy.c_str()); }
}  // namespace

CProfileBatch::CProfileBatch(const char* file) : m_strFile(file ? file : "") {}

DWORD CProfileBatch::GetString(const char* section, const char* key, const char* defaultText, char* buffer,
                               DWORD size) {
    const std::string& from = m_pCopy ? TsStoreCopyPath(*m_pCopy) : m_strFile;
    return TsGetPrivateProfileString(section, key, defaultText, buffer, size, from.c_str());
}

BOOL CProfileBatch::WriteString(const char* section, const char* key, const char* value) {
    // A null key or value would delete entries, and a line break in any text
    // would let a stored value add keys of its own.
    if (!section || !key || !value || m_strFile.empty()) return FALSE;
    if (!TsIniCanWrite(section, key, value)) return FALSE;
    if (m_dwFailure != 0) {
        SetLastError(m_dwFailure);
        return FALSE;
    }
    if (!m_pCopy) {
        m_pCopy = TsStoreCopyMake(m_strFile, nullptr);
        if (!m_pCopy) return FALSE;
    }
    if (WritePrivateProfileStringA(section, key, value, TsStoreCopyPath(*m_pCopy).c_str())) return TRUE;
    // The function may have left the copy cut short.
    m_dwFailure = GetLastError();
    if (m_dwFailure == 0) m_dwFailure = ERROR_WRITE_FAULT;
    return FALSE;
}

bool CProfileBatch::PendingBytes(std::string* bytes) {
    if (!m_pCopy || m_dwFailure != 0) return false;
    const std::string& copy = TsStoreCopyPath(*m_pCopy);
    ForgetCopy(copy);
    std::string text;
    if (TsReadPlainFile(copy.c_str(), &text) != TS_READ_OK) return false;
    bytes->swap(text);
    return true;
}

BOOL CProfileBatch::Commit() {
    if (!m_pCopy) return TRUE;
    std::shared_ptr<TsStoreCopy> copy;
    copy.swap(m_pCopy);
    ForgetCopy(TsStoreCopyPath(*copy));
    if (m_dwFailure != 0) {
        SetLastError(m_dwFailure);
        m_dwFailure = 0;
        return FALSE;
    }
    if (!TsStoreCopyReplace(copy.get())) return FALSE;
    // A watcher must tell this write from another program's edit.
    TsNoteStoreWritten(m_strFile.c_str());
    return TRUE;
}

void TsProfileBatchTestRowByRow(bool) {}
