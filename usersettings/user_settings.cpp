// CUserSettings: provisions the per-user settings file from the master file.
#include <string.h>

#include "TolvarSettings.h"
#include "files.h"
#include "identity.h"
#include "pathsep.h"
#include "trace.h"

namespace {

const size_t kPathSize = 260;
const DWORD kReportLevel = 65;
const DWORD kReportCode = 0x80046222u;
const char kMissingMaster[] = "Settings file does not exist in Bin folder. Create settings file with default settings!";
const char kCorruptedMaster[] = "Settings file corrupted. Create settings file with default settings!";

// Bounded copy into a path field. A path that does not fit is stored empty:
// a cut path would name some other file.
void CopyPath(char (&field)[kPathSize], const char* path) {
    size_t length = path ? strlen(path) : 0;
    if (length >= kPathSize) length = 0;
    if (length > 0) memcpy(field, path, length);
    field[length] = '\0';
}

// Index of the last separator, reading the text as multibyte characters so
// the trail byte of a double-byte character is never taken for one; -1 when
// there is none.
long LastSeparator(const char* path) {
    long last = -1;
    for (long i = 0; path[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (TsIsLeadByte(c) && path[i + 1] != '\0') {
            ++i;
        } else if (c == static_cast<unsigned char>(TS_PATH_SEP)) {
            last = i;
        }
    }
    return last;
}

// Appends text to a prefix held in a kPathSize buffer; false when it would
// not fit.
bool Append(char (&prefix)[kPathSize], size_t& length, const char* text, size_t count) {
    if (length + count >= kPathSize) return false;
    memcpy(prefix + length, text, count);
    length += count;
    prefix[length] = '\0';
    return true;
}

}  // namespace

CUserSettings::CUserSettings(DWORD dwTraceHandle, BOOL bTraceOnce)
    : m_dwTraceHandle(dwTraceHandle), m_bTraceOnce(bTraceOnce) {
    // Until SetPaths the paths name nothing.
    m_szDestPath[0] = '\0';
    m_szSourcePath[0] = '\0';
}

CUserSettings::~CUserSettings() = default;

CUserSettings::CUserSettings(const CUserSettings& other) = default;

CUserSettings& CUserSettings::operator=(const CUserSettings& other) = default;

void CUserSettings::SetPaths(char* szDestPath, char* szSourcePath) {
    CopyPath(m_szDestPath, szDestPath);
    CopyPath(m_szSourcePath, szSourcePath);
}

BOOL CUserSettings::SettingsExist() { return FileExists(m_szDestPath, FALSE); }

BOOL CUserSettings::CreateDefaultSettings() {
    const char* problem = nullptr;
    if (!FileExists(m_szSourcePath, FALSE)) {
        problem = kMissingMaster;
    } else if (IsFileCorrupted(m_szSourcePath) != 0) {
        problem = kCorruptedMaster;
    }
    if (problem) {
        // One report per object at most; the chance is used up either way.
        if (m_bTraceOnce == TRUE && m_dwTraceHandle != 0) {
            EvTraceString(m_dwTraceHandle, kReportLevel, kReportCode, problem, 0, 0, 0);
        }
        m_bTraceOnce = FALSE;
        return FALSE;
    }

    char folder[kPathSize];
    long last = LastSeparator(m_szDestPath);
    size_t folderLength = last < 0 ? 0 : static_cast<size_t>(last);
    memcpy(folder, m_szDestPath, folderLength);
    folder[folderLength] = '\0';
    if (!VerifyAndCreateFolder(folder)) return FALSE;

    DWORD attributes = TsGetFileAttributes(folder);
    TsSetFileAttributes(folder, attributes | TS_FILE_ATTRIBUTE_HIDDEN);

    return TsCopyFile(m_szSourcePath, m_szDestPath) ? TRUE : FALSE;
}

BOOL CUserSettings::FileExists(const char* szPath, BOOL bAcceptFolders) {
    BOOL isFolder = FALSE;
    if (!szPath || !TsFindFirst(szPath, &isFolder)) return FALSE;
    if (bAcceptFolders) return TRUE;
    return isFolder ? FALSE : TRUE;
}

BOOL CUserSettings::CheckCreateSubFolder(const char* szFolder) {
    if (FileExists(szFolder, TRUE)) return TRUE;
    return TsCreateDirectory(szFolder) ? TRUE : FALSE;
}

BOOL CUserSettings::VerifyAndCreateFolder(const char* szFolder) {
    if (!szFolder) return FALSE;
    size_t length = strlen(szFolder);
    // Both working buffers hold 260 bytes; a longer path is refused whole.
    if (length >= kPathSize) return FALSE;
    if (FileExists(szFolder, TRUE)) return TRUE;
    if (TsCreateDirectory(szFolder)) return TRUE;

    char work[kPathSize] = {0};
    memcpy(work, szFolder, length);

    // Pieces as offsets into work, separators overwritten with terminators;
    // empty pieces (leading, doubled, trailing separators) are skipped.
    size_t starts[kPathSize];
    size_t count = 0;
    bool inPiece = false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(work[i]);
        bool separator = c == static_cast<unsigned char>(TS_PATH_SEP);
        if (separator) {
            work[i] = '\0';
            inPiece = false;
            continue;
        }
        if (!inPiece) starts[count++] = i;
        inPiece = true;
        if (TsIsLeadByte(c) && i + 1 < length) ++i;
    }
    if (count == 0) return FALSE;

    char prefix[kPathSize] = {0};
    size_t prefixLength = 0;
    size_t leading = 0;
    while (leading < length && szFolder[leading] == TS_PATH_SEP) ++leading;
    size_t first = 0;
#if defined(_WIN32)
    // The root is neither tested nor created: the drive ("C:"), or for a UNC
    // path ("\\server\share") the server and its share. Leading separators
    // stay, so a rooted path is never rebuilt relative to the current folder.
    if (!Append(prefix, prefixLength, szFolder, leading)) return FALSE;
    if (!Append(prefix, prefixLength, work + starts[0], strlen(work + starts[0]))) return FALSE;
    first = 1;
    if (leading >= 2 && count > 1) {
        if (!Append(prefix, prefixLength, TS_PATH_SEP_STR, 1)) return FALSE;
        if (!Append(prefix, prefixLength, work + starts[1], strlen(work + starts[1]))) return FALSE;
        first = 2;
    }
#else
    // An absolute path starts from "/", which always exists, so its first
    // folder is tested and created like the others; a relative path keeps its
    // first piece as given.
    if (leading == 0) {
        if (!Append(prefix, prefixLength, work + starts[0], strlen(work + starts[0]))) return FALSE;
        first = 1;
    }
#endif
    for (size_t i = first; i < count; ++i) {
        if (!Append(prefix, prefixLength, TS_PATH_SEP_STR, 1)) return FALSE;
        if (!Append(prefix, prefixLength, work + starts[i], strlen(work + starts[i]))) return FALSE;
        if (!CheckCreateSubFolder(prefix)) return FALSE;
    }
    return TRUE;
}
