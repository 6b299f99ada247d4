// Identity on Windows: the version record, access tokens, the shell's
// application-data folders and the domain-qualified user name.
#include <shlobj.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <string.h>

#include "identity.h"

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
    ULONG size = *pdwSize;
    BOOLEAN ok = GetUserNameExA(NameSamCompatible, buffer, &size);
    *pdwSize = size;
    return ok ? TRUE : FALSE;
}

namespace {
UINT g_leadByteCodePage = 0;
}  // namespace

BOOL TsIsLeadByte(unsigned char c) {
    const BOOL lead = g_leadByteCodePage ? IsDBCSLeadByteEx(g_leadByteCodePage, c) : IsDBCSLeadByte(c);
    return lead ? TRUE : FALSE;
}

void TsSetLeadByteCodePage(UINT codePage) { g_leadByteCodePage = codePage; }
