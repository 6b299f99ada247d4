// Identity on Windows: the version record, access tokens, the shell's
// application-data folders and the domain-qualified user name.
#include <shlobj.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <string.h>

#include <string>

#include "identity.h"
#include "test_hooks.h"

static_assert(sizeof(TsOsVersionInfo) == sizeof(OSVERSIONINFOA), "TsOsVersionInfo mirrors OSVERSIONINFOA");

BOOL TsGetVersionEx(TsOsVersionInfo* info) {
    if (info == nullptr) return FALSE;
    OSVERSIONINFOA record;
    memset(&record, 0, sizeof record);
    record.dwOSVersionInfoSize = static_cast<DWORD>(sizeof record);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    if (!GetVersionExA(&record)) return FALSE;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    info->dwOSVersionInfoSize = record.dwOSVersionInfoSize;
    info->dwMajorVersion = record.dwMajorVersion;
    info->dwMinorVersion = record.dwMinorVersion;
    info->dwBuildNumber = record.dwBuildNumber;
    info->dwPlatformId = record.dwPlatformId;
    memcpy(info->szCSDVersion, record.szCSDVersion, sizeof info->szCSDVersion);
    return TRUE;
}

TsToken TsOpenThreadToken() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return nullptr;
    return token;
}

TsToken TsOpenProcessToken() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    return token;
}

void TsCloseToken(TsToken token) {
    if (token != nullptr) CloseHandle(static_cast<HANDLE>(token));
}

BOOL TsGetFolderPath(int csidl, TsToken token, char* buffer) {
    if (buffer == nullptr) return FALSE;
    // S_FALSE means the folder does not exist: no usable path.
    HRESULT hr = SHGetFolderPathA(nullptr, csidl, static_cast<HANDLE>(token), SHGFP_TYPE_CURRENT, buffer);
    return hr == S_OK ? TRUE : FALSE;
}

BOOL TsGetUserNameSam(char* buffer, DWORD* pdwSize) {
    if (pdwSize == nullptr) return FALSE;
    // The size GetUserNameExA reports is the wide name's count of characters,
    // and in a double-byte code page the ANSI name needs up to two bytes for
    // each (a user named with one ideograph came out cut, or not at all). So
    // the name is read into a buffer of its own, grown until it fits, and the
    // size reported is that of the ANSI name.
    std::string name;
    ULONG capacity = 64;
    for (int attempt = 0;; ++attempt) {
        name.assign(capacity, '\0');
        ULONG size = capacity;
        if (GetUserNameExA(NameSamCompatible, &name[0], &size)) break;
        if (GetLastError() != ERROR_MORE_DATA || attempt == 6) return FALSE;
        capacity = (size > capacity ? size : capacity) * 2;
    }
    name.resize(strlen(name.c_str()));
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (buffer == nullptr || *pdwSize < needed) {
        *pdwSize = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    memcpy(buffer, name.c_str(), needed);
    // As GetUserNameExA: on success the size excludes the terminator.
    *pdwSize = needed - 1;
    return TRUE;
}

namespace {
UINT g_uLeadByteCodePage = 0;
}  // namespace

BOOL TsIsLeadByte(unsigned char c) {
    const BOOL lead = g_uLeadByteCodePage ? IsDBCSLeadByteEx(g_uLeadByteCodePage, c) : IsDBCSLeadByte(c);
    return lead ? TRUE : FALSE;
}

void TsSetLeadByteCodePage(UINT codePage) { g_uLeadByteCodePage = codePage; }
