// The registry-access layer: CRegApi opens or creates one key at a time and
// reads or writes its values; CRegistryEx reads DWORD values with a default.
// Windows: the real registry. POSIX: one machine-wide hive file for
// HKEY_LOCAL_MACHINE in REGEDIT4 text, under the sandbox root.
//
// Long results are Windows error codes: 0 is success. After a failed OpenKey
// or CreateKey no key is open. Each object lives for one operation.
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
#define TS_REG_DWORD 4UL

class CRegApi {
public:
    CRegApi();
    virtual ~CRegApi();  // closes a key still open

    long OpenKey(HKEY root, const char* subKey, unsigned long access);
    long CreateKey(HKEY root, const char* subKey, unsigned long options, unsigned long access,
                   unsigned long& disposition);
    // REG_SZ value into buffer (capacity size bytes), always terminated on
    // success; a value that does not fit fails and writes nothing past size.
    long QueryValue(const char* name, char* buffer, unsigned long size);
    // Raw value: type and size in/out as RegQueryValueExA.
    long QueryValue(const char* name, unsigned long& type, unsigned char* buffer, unsigned long& size);
    long SetValue(const char* name, unsigned long type, const char* text);
    // A REG_DWORD value (for installers and tests).
    long SetDWordValue(const char* name, unsigned long value);
    long CloseKey();

    // Removes a key and everything below it (for installers and tests).
    static long DeleteKeyTree(HKEY root, const char* subKey);

private:
    CRegApi(const CRegApi&);
    CRegApi& operator=(const CRegApi&);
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
    CRegistryEx(const CRegistryEx&);
    CRegistryEx& operator=(const CRegistryEx&);
    CRegApi m_key;
    bool m_bOpen;
};

#endif
