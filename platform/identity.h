// Who the code runs as, where the shell keeps application data, and the
// system version.
#ifndef TOLVAR_PLATFORM_IDENTITY_H
#define TOLVAR_PLATFORM_IDENTITY_H

#include "TolvarTypes.h"

#define TS_CSIDL_APPDATA 0x001A
#define TS_CSIDL_COMMON_APPDATA 0x0023
#define TS_CSIDL_FLAG_CREATE 0x8000
#define TS_VER_PLATFORM_NT 2

// Same layout as OSVERSIONINFOA.
struct TsOsVersionInfo {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
BOOL TsGetVersionEx(TsOsVersionInfo* info);

typedef void* TsToken;
// Thread token for query, checked against the process's own context; null
// when the thread has none.
TsToken TsOpenThreadToken();
TsToken TsOpenProcessToken();
void TsCloseToken(TsToken token);

// SHGetFolderPathA(NULL, csidl, token, SHGFP_TYPE_CURRENT, buffer): buffer
// holds at least 260 bytes. TRUE on success. POSIX: TS_CSIDL_APPDATA is
// $XDG_CONFIG_HOME (default $HOME/.config) of the effective user,
// TS_CSIDL_COMMON_APPDATA is <root>/var/lib; TS_CSIDL_FLAG_CREATE creates it.
BOOL TsGetFolderPath(int csidl, TsToken token, char* buffer);

// GetUserNameExA(NameSamCompatible): "DOMAIN\user". With a null buffer or a
// short *pdwSize, fails and sets *pdwSize to the size needed (terminator
// included). POSIX: "<short host name>\<user name>".
BOOL TsGetUserNameSam(char* buffer, DWORD* pdwSize);

// TRUE when c opens a two-byte character in the system's multibyte code page,
// so the byte after it is never a separator. POSIX: UTF-8, where no byte of a
// multibyte sequence is ASCII, so always FALSE.
BOOL TsIsLeadByte(unsigned char c);

#endif
