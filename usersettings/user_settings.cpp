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
    const size_t last = TsFindLastSeparator(path, TS_PATH_SEP_STR);
    return last == std::string::npos ? -1 : static_cast<long>(last);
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

BOOL CUserSettings::VerifyAndCreateFolder(const char* szFolder) { return TsCreateFolderTree(szFolder); }
