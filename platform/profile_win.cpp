// Profile functions over the Windows private-profile API, with the argument
// checks the library relies on made before Windows sees the call.
#include <windows.h>

#include "ini_engine.h"
#include "profile.h"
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
    // A null key or value would delete entries, and a line break in any text
    // would let a stored value add keys of its own.
    if (!section || !key || !value || !file || !*file) return FALSE;
    if (!TsIniCanWrite(section, key, value)) return FALSE;
    if (!WritePrivateProfileStringA(section, key, value, file)) return FALSE;
    // A watcher must tell this write from another program's edit.
    TsNoteStoreWritten(file);
    return TRUE;
}

CProfileBatch::CProfileBatch(const char* file) : m_strFile(file ? file : "") {}

DWORD CProfileBatch::GetString(const char* section, const char* key, const char* defaultText, char* buffer,
                               DWORD size) {
    return TsGetPrivateProfileString(section, key, defaultText, buffer, size, m_strFile.c_str());
}

BOOL CProfileBatch::WriteString(const char* section, const char* key, const char* value) {
    return TsWritePrivateProfileString(section, key, value, m_strFile.c_str());
}

bool CProfileBatch::PendingBytes(std::string*) { return false; }

BOOL CProfileBatch::Commit() { return TRUE; }

void TsProfileBatchTestRowByRow(bool) {}
