// The real registry, with the caller's access mask. Values are fetched into a
// buffer of our own first, so a value that does not fit never leaves part of
// itself in the caller's buffer, and a REG_SZ stored without its NUL still
// comes out terminated.
#include <windows.h>

#include <cstring>
#include <string>

#include "registry.h"
#include "registry_common.h"

namespace {

// Keeps at most one open key per object in m_hKey and carries reads, writes and deletions to the
// Win32 ANSI registry calls. Opening or creating a key drops the previous one first, and the value
// methods need one of the two to have succeeded. Both queries collect the bytes through
// FetchValue, then leave filling the caller's buffer to the shared TsRegDeliver functions.
// Deleting a tree works from a root and a path and leaves m_hKey alone.
HKEY AsKey(void* handle) { return static_cast<HKEY>(handle); }

// The whole value, retried when it grows between the size query and the read.
long FetchValue(HKEY key, const char* name, unsigned long* type, std::string* bytes) {
    // Bounded, so a value that another writer keeps enlarging ends in ERROR_MORE_DATA instead of a
    // loop without end.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD storedType = 0;
        DWORD size = 0;
        LONG result = RegQueryValueExA(key, name, nullptr, &storedType, nullptr, &size);
        if (result != ERROR_SUCCESS) return result;
        // The spare byte keeps the buffer non-empty for a value of size 0, so taking the address
        // of its first byte is valid. It is not offered to the read: for 4 stored bytes the buffer
        // has 5 and got starts at 4.
        bytes->assign(static_cast<size_t>(size) + 1, '\0');
        DWORD got = size;
        result = RegQueryValueExA(key, name, nullptr, &storedType, reinterpret_cast<BYTE*>(&(*bytes)[0]), &got);
        if (result == ERROR_MORE_DATA) continue;
        if (result != ERROR_SUCCESS) return result;
        // Drops the spare byte, and the tail too when the value shrank since the size query.
        bytes->resize(got);
        *type = storedType;
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

}  // namespace

CRegApi::CRegApi() : m_hKey(nullptr) {}

CRegApi::~CRegApi() { CloseKey(); }

long CRegApi::OpenKey(HKEY root, const char* subKey, unsigned long access) {
    // The old key goes even when the new one cannot be opened, so after a failure the object holds
    // none.
    CloseKey();
    if (!root || !subKey) return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(root, subKey, 0, access, &key);
    if (result != ERROR_SUCCESS) return result;
    m_hKey = key;
    return ERROR_SUCCESS;
}

long CRegApi::CreateKey(HKEY root, const char* subKey, unsigned long options, unsigned long access,
                        unsigned long& disposition) {
    CloseKey();
    if (!root || !subKey) return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    DWORD how = 0;
    LONG result = RegCreateKeyExA(root, subKey, 0, nullptr, options, access, nullptr, &key, &how);
    if (result != ERROR_SUCCESS) return result;
    m_hKey = key;
    // Written on success only; a failed call leaves the caller's variable as it was.
    disposition = how;
    return ERROR_SUCCESS;
}

long CRegApi::QueryValue(const char* name, char* buffer, unsigned long size) {
    if (!buffer || size == 0) return ERROR_INVALID_PARAMETER;
    long result = ERROR_INVALID_HANDLE;
    unsigned long storedType = 0;
    std::string bytes;
    if (m_hKey) result = FetchValue(AsKey(m_hKey), name, &storedType, &bytes);
    if (result != ERROR_SUCCESS) {
        // The caller gets an empty text on failure, also when no key is open.
        buffer[0] = '\0';
        return result;
    }
    return TsRegDeliverText(storedType, bytes, buffer, size);
}

long CRegApi::QueryValue(const char* name, unsigned long& type, unsigned char* buffer, unsigned long& size) {
    if (!m_hKey) return ERROR_INVALID_HANDLE;
    unsigned long storedType = 0;
    std::string bytes;
    long result = FetchValue(AsKey(m_hKey), name, &storedType, &bytes);
    if (result != ERROR_SUCCESS) return result;
    return TsRegDeliverRaw(storedType, bytes, type, buffer, size);
}

long CRegApi::SetValue(const char* name, unsigned long type, const char* text) {
    if (!m_hKey) return ERROR_INVALID_HANDLE;
    if (!text || (type != REG_SZ && type != REG_EXPAND_SZ)) return ERROR_INVALID_PARAMETER;
    // The terminating NUL is counted, so "abc" is stored as 4 bytes.
    size_t length = std::strlen(text) + 1;
    if (length > 0xFFFFFFFFUL) return ERROR_INVALID_PARAMETER;
    return RegSetValueExA(AsKey(m_hKey), name, 0, type, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(length));
}

long CRegApi::SetDWordValue(const char* name, unsigned long value) {
    if (!m_hKey) return ERROR_INVALID_HANDLE;
    DWORD v = value;
    return RegSetValueExA(AsKey(m_hKey), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

long CRegApi::CloseKey() {
    if (!m_hKey) return ERROR_INVALID_HANDLE;
    LONG result = RegCloseKey(AsKey(m_hKey));
    // Forgotten whatever RegCloseKey answered, so the destructor cannot close the same handle
    // again.
    m_hKey = nullptr;
    return result;
}

long CRegApi::DeleteKeyTree(HKEY root, const char* subKey) {
    // An empty path would empty the root itself.
    if (!root || !subKey || !*subKey) return ERROR_INVALID_PARAMETER;
    LONG result = RegDeleteTreeA(root, subKey);
    if (result != ERROR_SUCCESS) return result;
    // Some registries empty the key but leave it in place.
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // The handle served only to see whether the key is still there; a deleted key lingers
        // until its last handle is closed.
        RegCloseKey(key);
        result = RegDeleteKeyA(root, subKey);
    }
    return result;
}
