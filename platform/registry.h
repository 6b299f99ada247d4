// The registry-access layer: CRegApi opens or creates one key at a time and
// reads or writes its values; CRegistryEx reads DWORD values with a default.
// Windows: the real registry. POSIX: one machine-wide hive file for
// HKEY_LOCAL_MACHINE in REGEDIT4 text (TsHivePath(), see docs/registry.md).
//
// Long results are Windows error codes: 0 is success, ERROR_FILE_NOT_FOUND a
// missing key or value, ERROR_MORE_DATA a buffer too small, ERROR_INVALID_HANDLE
// an operation with no key open. After a failed OpenKey or CreateKey no key is
// open; opening another key first closes the one that is open. Each object
// lives for one operation.
#ifndef TOLVAR_PLATFORM_REGISTRY_H
#define TOLVAR_PLATFORM_REGISTRY_H

#include <stdint.h>

#include "TolvarTypes.h"

// Declared the way <windows.h> declares it, so both may be included.
struct HKEY__;
typedef struct HKEY__* HKEY;
#ifndef HKEY_LOCAL_MACHINE
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)((LONG)0x80000002))
#endif
#ifndef KEY_ALL_ACCESS
#define KEY_ALL_ACCESS 0xF003FUL
#endif
#define TS_REG_SZ 1UL
#define TS_REG_EXPAND_SZ 2UL
#define TS_REG_BINARY 3UL
#define TS_REG_DWORD 4UL

// Windows error codes this layer answers, as <winerror.h> spells them.
#ifndef ERROR_FILE_NOT_FOUND
#define ERROR_FILE_NOT_FOUND 2L
#endif
#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5L
#endif
#ifndef ERROR_INVALID_HANDLE
#define ERROR_INVALID_HANDLE 6L
#endif
#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8L
#endif
#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234L
#endif
#ifndef ERROR_REGISTRY_CORRUPT
#define ERROR_REGISTRY_CORRUPT 1015L
#endif
#ifndef ERROR_REGISTRY_IO_FAILED
#define ERROR_REGISTRY_IO_FAILED 1016L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif
#ifndef ERROR_UNSUPPORTED_TYPE
#define ERROR_UNSUPPORTED_TYPE 1630L
#endif

class CRegApi {
public:
    CRegApi();
    virtual ~CRegApi();  // closes a key still open

    long OpenKey(HKEY root, const char* subKey, unsigned long access);
    long CreateKey(HKEY root, const char* subKey, unsigned long options, unsigned long access,
                   unsigned long& disposition);
    // REG_SZ (or REG_EXPAND_SZ, unexpanded) value into buffer (capacity size
    // bytes), always terminated on success. A value that does not fit with its
    // terminator fails with ERROR_MORE_DATA; another type fails with
    // ERROR_UNSUPPORTED_TYPE. On failure buffer[0] is set to NUL (when size > 0)
    // and nothing else is written.
    long QueryValue(const char* name, char* buffer, unsigned long size);
    // Raw value: type and size in/out as RegQueryValueExA (a null buffer asks
    // for type and size only). A text type is always returned terminated: a
    // stored text without its NUL gets one when the buffer has room, else the
    // call fails with ERROR_MORE_DATA and the size needed. Nothing is written
    // to the buffer on failure.
    long QueryValue(const char* name, unsigned long& type, unsigned char* buffer, unsigned long& size);
    // A text value (REG_SZ or REG_EXPAND_SZ); other types fail with
    // ERROR_INVALID_PARAMETER.
    long SetValue(const char* name, unsigned long type, const char* text);
    // A REG_DWORD value (for installers and tests).
    long SetDWordValue(const char* name, unsigned long value);
    long CloseKey();

    // Removes a key and everything below it (for installers and tests).
    static long DeleteKeyTree(HKEY root, const char* subKey);

private:
    CRegApi(const CRegApi&) = delete;
    CRegApi& operator=(const CRegApi&) = delete;
    void* m_hKey;  // backend handle, null when no key is open
};

class CRegistryEx {
public:
    CRegistryEx();
    virtual ~CRegistryEx();

    BOOL OpenOnly(HKEY root, const char* subKey, unsigned long access);
    // The stored DWORD, or the default when no key is open or the value is
    // missing or not a DWORD.
    long GetDWord(const char* name, long defaultValue);
    virtual void Close();

private:
    CRegistryEx(const CRegistryEx&) = delete;
    CRegistryEx& operator=(const CRegistryEx&) = delete;
    CRegApi m_stKey;
    bool m_bOpen;
};

#endif
