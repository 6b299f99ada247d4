// Files and folders as the library needs them from the system.
#ifndef TOLVAR_PLATFORM_FILES_H
#define TOLVAR_PLATFORM_FILES_H

#include <string>
#include <vector>

#include "TolvarAdmin.h"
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

// The folder and every missing parent, each level made by TsCreateDirectory
// (so each meets its fault point, and on POSIX its trust check and mode).
// The root is neither tested nor created: Windows: the drive ("C:"), or the
// server and share of a UNC path; POSIX: "/". A relative path's first piece
// is taken as given. TRUE when the folder (or a file of that name) is there;
// FALSE for a null, empty or separators-only path, one of 260 bytes or more,
// or a level that could not be made (the levels before it stay). Then
// *failedLevel (may be null) holds that level, or the whole path when the
// path itself is refused, and for a level the thread's last system error is
// still the one its create met, so a message can say why.
BOOL TsCreateFolderTree(const char* path, std::string* failedLevel = nullptr);

// TRUE when path is absolute and names something below its root: Windows: a
// drive letter, colon and separator, or the server and share of a UNC path,
// then a name (either separator counts); POSIX: "/" then a name.
BOOL TsIsBelowRoot(const char* path);

// The pieces of a folder path between separators, as TsCreateFolderTree
// walks them: empty pieces are dropped, and the text is read as characters
// of the system's multibyte code page, so the trail byte of a double-byte
// character never splits.
std::vector<std::string> TsSplitFolderPath(const std::string& path);

// The backends' root rule: puts into *prefix the part of the path that the
// walk takes as there (the leading separators, and on Windows the drive or
// the UNC server and share) and answers the index of the first piece to test
// and create.
size_t TsFolderTreeStart(const std::vector<std::string>& pieces, size_t leadingSeparators, std::string* prefix);

// The one way a failure's reason travels: a platform call that fails leaves
// its cause as the thread's last system error (TsLastSystemError, in
// TolvarAdmin.h, as programs read it too), the code that cleans up after it
// puts it back with TsSetLastSystemError, and whoever reports the failure
// (the trace, the tool, a refusal's reason) words it with TsSystemReason.

// The system's words for an error ("no space left on device"), first letter
// in lower case so it can follow a colon; TsSystemReason's words.
std::string TsSystemErrorText(DWORD error);

// The most the library reads of one file: a store, the master file, the hive,
// a file a caller names. The stores hold some kilobytes; a file beyond this
// is damage or a trap, never settings.
const DWORD kTsMaxFileBytes = 16u * 1024u * 1024u;

enum TsReadResult {
    TS_READ_OK,
    TS_READ_MISSING,    // no such file (or a missing folder on its way)
    TS_READ_NOT_PLAIN,  // a folder, FIFO, device or socket: never read
    TS_READ_TOO_LARGE,  // more than kTsMaxFileBytes
    TS_READ_FAILED,     // could not be opened or read
};

// Reads a plain file whole, without ever waiting: the open does not block on
// a FIFO or device (POSIX O_NONBLOCK, then fstat; Windows: only a disk file),
// only a plain file is read, and at most kTsMaxFileBytes of it. Every reader
// of a whole file goes through this. On anything but TS_READ_OK *content is
// empty and the thread's last system error tells why (ENOENT, EISDIR, EINVAL
// for another kind of file, EFBIG, or what the open or read met).
TsReadResult TsReadPlainFile(const char* path, std::string* content);

// What a result means, for messages: "" for TS_READ_OK, else words such as
// "is not a plain file (a FIFO, device or folder)".
std::string TsReadResultText(TsReadResult result);

// Attribute bits as Windows gives them (TS_FILE_ATTRIBUTE_*), or
// TS_INVALID_FILE_ATTRIBUTES.
DWORD TsGetFileAttributes(const char* path);
BOOL TsSetFileAttributes(const char* path, DWORD attributes);

// Copies src over dst, replacing an existing dst atomically: a reader, or a
// crash, sees the old file or the whole new one (Windows: CopyFileA into a
// copy beside dst, flushed and renamed over it; a read-only dst is refused).
BOOL TsCopyFile(const char* src, const char* dst);

// Read-only access for the checksum: other readers allowed, no writers. Only
// a plain file of at most kTsMaxFileBytes is opened (never blocking, as
// TsReadPlainFile), and no more than that is read from it.
typedef struct TsFile* TsFileHandle;
TsFileHandle TsOpenRead(const char* path);  // null on failure
BOOL TsReadFile(TsFileHandle file, void* buffer, DWORD size, DWORD* pdwRead);
void TsCloseFile(TsFileHandle file);

// The Windows folder (GetWindowsDirectoryA); on POSIX its stand-in. Returns the
// length written, 0 on failure.
DWORD TsGetWindowsDirectory(char* buffer, DWORD size);

#endif
