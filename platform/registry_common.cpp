/*
 * Turns stored value bytes into what a registry query hands its caller, and reads DWORD values
 * with a fallback. The two delivery functions work on bytes already fetched and touch no key.
 * CRegistryEx keeps its own open flag beside its CRegApi, so a read without a successful OpenOnly
 * gives the default.
 */
#include "registry_common.h"

#include <stdint.h>

#include <cstring>

#include "registry.h"

bool TsRegIsTextType(unsigned long type) { return type == TS_REG_SZ || type == TS_REG_EXPAND_SZ || type == 7; }

// RegQueryValueExA's contract, plus: a text comes out terminated or not at all,
// and a failure writes nothing.
long TsRegDeliverRaw(unsigned long storedType, const std::string& bytes, unsigned long& type, unsigned char* buffer,
                     unsigned long& size) {
    bool addTerminator = TsRegIsTextType(storedType) && (bytes.empty() || bytes.back() != '\0');
    // A text "abc" stored without its NUL needs 4 bytes: with size 3 the call fails and size
    // becomes 4.
    unsigned long needed = static_cast<unsigned long>(bytes.size()) + (addTerminator ? 1 : 0);
    type = storedType;
    if (!buffer) {
        size = needed;
        return ERROR_SUCCESS;
    }
    if (size < needed) {
        size = needed;
        return ERROR_MORE_DATA;
    }
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    if (addTerminator) buffer[bytes.size()] = 0;
    size = needed;
    return ERROR_SUCCESS;
}

// Cuts the text at its first NUL, so bytes after it are dropped and don't count towards the fit.
// Needs size of at least 1, as both failures write buffer[0].
long TsRegDeliverText(unsigned long storedType, const std::string& bytes, char* buffer, unsigned long size) {
    if (storedType != TS_REG_SZ && storedType != TS_REG_EXPAND_SZ) {
        buffer[0] = '\0';
        return ERROR_UNSUPPORTED_TYPE;
    }
    size_t length = bytes.find('\0');
    if (length == std::string::npos) length = bytes.size();
    if (length + 1 > size) {
        buffer[0] = '\0';
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, bytes.data(), length);
    buffer[length] = '\0';
    return ERROR_SUCCESS;
}

// CRegistryEx stands on CRegApi alone, the same on both targets.
CRegistryEx::CRegistryEx() : m_bOpen(false) {}

CRegistryEx::~CRegistryEx() {
    if (m_bOpen) m_stKey.CloseKey();
}

BOOL CRegistryEx::OpenOnly(HKEY root, const char* subKey, unsigned long access) {
    m_bOpen = m_stKey.OpenKey(root, subKey, access) == ERROR_SUCCESS;
    return m_bOpen ? TRUE : FALSE;
}

long CRegistryEx::GetDWord(const char* name, long defaultValue) {
    if (!m_bOpen) return defaultValue;
    unsigned char bytes[4] = {0, 0, 0, 0};
    unsigned long type = 0;
    unsigned long size = sizeof bytes;
    if (m_stKey.QueryValue(name, type, bytes, size) != ERROR_SUCCESS || type != TS_REG_DWORD || size != 4) {
        return defaultValue;
    }
    // The stored bytes are little-endian on every host. Going through int32_t keeps the sign where
    // long has 64 bits: FF FF FF FF gives -1, not 4294967295.
    uint32_t v = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                 static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return static_cast<long>(static_cast<int32_t>(v));
}

void CRegistryEx::Close() {
    if (m_bOpen) m_stKey.CloseKey();
    m_bOpen = false;
}
