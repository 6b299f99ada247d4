#include "locations/data_folders.h"

#include <string.h>

#include <vector>

#include "files.h"
#include "identity.h"
#include "locations/feature_set.h"
#include "locations/system_settings.h"
#include "pathsep.h"
#include "registry.h"

namespace {

// Store paths live in fields of 260 bytes, terminator included.
const size_t kMaxPath = 260;
// The shell and Windows-folder buffers are larger than any path we keep, so
// an oversized answer is seen and refused instead of being cut.
const size_t kLargeBuffer = 1024;

const char kSuiteFolder[] = "Tolvar" TS_PATH_SEP_STR "Wireless" TS_PATH_SEP_STR;

void AppendSeparator(std::string& text) {
    if (!TsEndsWithSeparator(text, TS_PATH_SEP_STR)) text += TS_PATH_SEP;
}

std::string Join(const std::string& folder, const char* name) {
    std::string result = folder;
    AppendSeparator(result);
    result += name;
    return result;
}

// Join, but nothing joined onto no folder.
std::string JoinOnto(const std::string& folder, const char* name) {
    return folder.empty() ? std::string() : Join(folder, name);
}

// A path that would not fit its field is refused: an empty text names no
// store, a cut one would name the wrong one.
std::string& Fit(std::string& path) {
    if (path.size() >= kMaxPath) path.clear();
    return path;
}

}  // namespace

namespace {

// The folder of the shell answer followed by "Tolvar" SEP "Wireless" SEP.
bool ShellFolder(int csidl, TsToken token, size_t capacity, std::string& folder) {
    std::vector<char> buffer(capacity + 1, '\0');
    if (!TsGetFolderPath(csidl, token, buffer.data())) return false;
    folder = buffer.data();
    AppendSeparator(folder);
    folder += kSuiteFolder;
    return true;
}

// The name the map is written under, or empty when it cannot be learnt.
std::string CurrentSamName() {
    DWORD size = 0;
    TsGetUserNameSam(nullptr, &size);  // expected to fail with the size needed
    if (size == 0 || size > 4096) return std::string();
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    DWORD capacity = size;
    if (!TsGetUserNameSam(buffer.data(), &capacity)) return std::string();
    return std::string(buffer.data());
}

// One key-name piece: non-empty, no backslash (not even as the trail byte
// check would allow it), no control characters.
bool IsValidKeyPiece(const std::string& piece) {
    if (piece.empty()) return false;
    for (size_t i = 0; i < piece.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(piece[i]);
        if (TsIsLeadByte(c) && i + 1 < piece.size()) {
            ++i;
            continue;
        }
        if (c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// The installation's bin folder as the registry holds it. False when it
// cannot be read, and for a bin folder that is no absolute folder: user data
// kept "in" it would land in the current folder or a drive's root.
bool ReadBinFolder(char (&szBinDir)[kMaxPath]) {
    bool ok = true;
    memset(szBinDir, 0, sizeof szBinDir);
    {
        CRegApi reg;
        if (reg.OpenKey(HKEY_LOCAL_MACHINE, TS_KEY_SUITE_BIN, KEY_ALL_ACCESS) != 0) {
            ok = false;
        } else {
            if (reg.QueryValue("BinDir", szBinDir, sizeof szBinDir) != 0) ok = false;
            reg.CloseKey();
        }
    }
    szBinDir[sizeof szBinDir - 1] = '\0';
    return ok && TsIsInstallationFolder(szBinDir);
}

// The folder the per-user folder map holds for domain\user, left as it was
// when the key has no path. False when the key does not open; a domain or
// user name holding a backslash would name some other key, so it counts as
// one that does not open.
bool MappedUserFolder(const std::string& domain, const std::string& user, std::string* folder) {
    if (!IsValidKeyPiece(domain) || !IsValidKeyPiece(user)) return false;
    CRegApi reg;
    if (reg.OpenKey(HKEY_LOCAL_MACHINE, (TS_KEY_FOLDER_MAP + domain + "\\" + user).c_str(), KEY_ALL_ACCESS) != 0) {
        return false;
    }
    std::vector<unsigned char> buffer(kLargeBuffer + 1, 0);
    unsigned long type = TS_REG_SZ;
    unsigned long size = kLargeBuffer;
    if (reg.QueryValue("Path", type, buffer.data(), size) == 0) *folder = reinterpret_cast<const char*>(buffer.data());
    reg.CloseKey();
    return true;
}

// The calling user's application-data folder, made when missing and then
// recorded in the folder map; one that cannot be made gives the Windows
// folder's System32, or nothing without a Windows folder (no made-up
// location). False, with *folder untouched, when there is no token or the
// shell knows no such folder.
bool OwnAppDataFolder(std::string* folder) {
    TsToken token = TsOpenThreadToken();
    if (token == nullptr) token = TsOpenProcessToken();
    if (token == nullptr) return false;
    std::string shell;
    bool found = ShellFolder(TS_CSIDL_APPDATA | TS_CSIDL_FLAG_CREATE, token, kLargeBuffer, shell);
    TsCloseToken(token);
    if (!found) return false;
    *folder = shell;
    if (CDataFolders::CreateFolderTree(folder->c_str())) {
        std::string name = CurrentSamName();
        if (!name.empty()) CDataFolders::RecordUserFolder(name.c_str(), folder->c_str());
        return true;
    }
    std::vector<char> windows(kLargeBuffer + 1, '\0');
    DWORD length = TsGetWindowsDirectory(windows.data(), static_cast<DWORD>(kLargeBuffer));
    if (length == 0 || length >= kLargeBuffer) {
        folder->clear();
    } else {
        *folder = std::string(windows.data()) + TS_PATH_SEP_STR "System32";
    }
    return true;
}

}  // namespace

CDataFolders::CDataFolders(const char* szUserName, const char* szDomain)
    : m_strUserName(szUserName ? szUserName : ""), m_strDomain(szDomain ? szDomain : "") {}

CDataFolders::~CDataFolders() {}

std::string CDataFolders::GetUserDataFolder() {
    std::string& folder = m_strUserDataFolder;
    folder.clear();
    char szBinDir[kMaxPath];
    bool ok = ReadBinFolder(szBinDir);

    bool fallback = false;  // the shell fallback runs whatever ok says
    CFeatureSet features;
    if (features.IsUserDataInBinFolder() && ok) {
        // The separator is appended whatever the bin folder ends with.
        folder = std::string(szBinDir) + TS_PATH_SEP_STR;
    } else if (!m_strUserName.empty()) {
        if (!m_strDomain.empty() && !MappedUserFolder(m_strDomain, m_strUserName, &folder)) ok = false;
    } else {
        COsVersion version;
        if (version.IsNtPlatform()) fallback = !OwnAppDataFolder(&folder);
    }

    if (fallback || !ok) {
        std::string shell;
        if (ShellFolder(TS_CSIDL_APPDATA, nullptr, kMaxPath, shell)) folder = shell;
    }
    return folder;
}

std::string CDataFolders::GetCommonDataFolder() {
    m_strCommonDataFolder.clear();
    std::string shell;
    if (ShellFolder(TS_CSIDL_COMMON_APPDATA | TS_CSIDL_FLAG_CREATE, nullptr, kLargeBuffer, shell)) {
        m_strCommonDataFolder = shell;
    }
    return m_strCommonDataFolder;
}

// No folder, no path: joined onto an empty folder, "Settings" would name a
// folder at the top of the drive or of the file system.
std::string& CDataFolders::GetUserSettingsFolder(std::string& out) {
    out = JoinOnto(GetUserDataFolder(), "Settings");
    return Fit(out);
}

std::string& CDataFolders::GetCommonSettingsFolder(std::string& out) {
    out = JoinOnto(GetCommonDataFolder(), "Settings");
    return Fit(out);
}

// The file paths join onto the unrefused folder: a refused (empty) folder
// must not turn into a short relative file path.
std::string& CDataFolders::GetUserSettingsFile(std::string& out) {
    out = JoinOnto(JoinOnto(GetUserDataFolder(), "Settings"), "Settings.ini");
    return Fit(out);
}

std::string& CDataFolders::GetItSettingsFile(std::string& out) {
    out = JoinOnto(JoinOnto(GetCommonDataFolder(), "Settings"), "ItSttngs.ini");
    return Fit(out);
}

std::string& CDataFolders::GetItToolFile(std::string& out) {
    out = JoinOnto(JoinOnto(GetCommonDataFolder(), "Settings"), "ITTool.ini");
    return Fit(out);
}

BOOL CDataFolders::CreateFolderTree(const char* szPath) { return TsCreateFolderTree(szPath); }

BOOL CDataFolders::IsValidSamName(const char* szSamName) {
    if (szSamName == nullptr) return FALSE;
    // The first backslash that is no trail byte separates domain and user.
    std::string domain, user;
    if (!TsSplitAccountName(szSamName, &domain, &user)) return FALSE;
    return IsValidKeyPiece(domain) && IsValidKeyPiece(user) ? TRUE : FALSE;
}

BOOL CDataFolders::RecordUserFolder(const char* szSamName, const char* szFolder) {
    if (szFolder == nullptr || !IsValidSamName(szSamName)) return FALSE;
    CRegApi reg;
    unsigned long disposition = 0;
    if (reg.CreateKey(HKEY_LOCAL_MACHINE, TS_KEY_FOLDER_MAP, 0, KEY_ALL_ACCESS, disposition) != 0) return FALSE;
    reg.CloseKey();
    const std::string key = std::string(TS_KEY_FOLDER_MAP) + szSamName;
    if (reg.CreateKey(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, disposition) != 0) return FALSE;
    long result = reg.SetValue("Path", TS_REG_SZ, szFolder);
    reg.CloseKey();
    return result == 0 ? TRUE : FALSE;
}
