// Files and folders as the library needs them from the system.
#ifndef TOLVAR_PLATFORM_FILES_H
#define TOLVAR_PLATFORM_FILES_H

#include "TolvarTypes.h"

#define TS_FILE_ATTRIBUTE_HIDDEN 0x2u
#define TS_FILE_ATTRIBUTE_DIRECTORY 0x10u
#define TS_INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// First-match directory search (FindFirstFileA): '*' and '?' in the last
// component are wildcards, the first match decides, a path ending in the
// separator is not found. TRUE when an entry was found; *pbIsFolder (may be
// null) tells whether it is a folder.
BOOL TsFindFirst(const char* path, BOOL* pbIsFolder);

// One folder level, default security. TRUE when it was created.
BOOL TsCreateDirectory(const char* path);

// Attribute bits as Windows gives them (TS_FILE_ATTRIBUTE_*), or
// TS_INVALID_FILE_ATTRIBUTES.
DWORD TsGetFileAttributes(const char* path);
BOOL TsSetFileAttributes(const char* path, DWORD attributes);

// Copies src over dst, replacing an existing dst. On POSIX the copy replaces
// dst atomically: a reader sees the old file or the whole new one.
BOOL TsCopyFile(const char* src, const char* dst);

// Read-only access for the checksum: other readers allowed, no writers.
typedef struct TsFile* TsFileHandle;
TsFileHandle TsOpenRead(const char* path);  // null on failure
BOOL TsReadFile(TsFileHandle file, void* buffer, DWORD size, DWORD* pdwRead);
void TsCloseFile(TsFileHandle file);

// The Windows folder (GetWindowsDirectoryA); on POSIX its stand-in. Returns the
// length written, 0 on failure.
DWORD TsGetWindowsDirectory(char* buffer, DWORD size);

#endif
