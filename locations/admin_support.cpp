// The exported administration functions of TolvarAdmin.h that concern the
// installation's registry values, its folders and the per-user folder map.

#include <string.h>

#include <string>
#include <vector>

#include "TolvarAdmin.h"
#include "admin_places.h"
#include "files.h"
#include "folder_map_access.h"
#include "identity.h"
#include "ini_engine.h"
#include "locations/data_folders.h"
#include "locations/feature_set.h"
#include "locations/system_settings.h"
#include "pathsep.h"
#include "registry.h"

namespace {

// The values of one key; rc of the first failure, *step says which.
long WriteSuiteKey(const char* binDir, const char* installDir, std::string* step) {
    unsigned long disposition = 0;
    CRegApi reg;
    *step = std::string("creating HKLM\\") + TS_KEY_SUITE;
    long rc = reg.CreateKey(HKEY_LOCAL_MACHINE, TS_KEY_SUITE, 0, KEY_ALL_ACCESS, disposition);
    // Nothing is open yet at this point, so this exit skips CloseKey; the exits below go through
    // it.
    if (rc != 0) return rc;
    *step = "writing BinDir";
    rc = reg.SetValue("BinDir", TS_REG_SZ, binDir);
    // InstallDir is tried only after BinDir was written, so *step still names the write that rc
    // belongs to. A failure here leaves BinDir stored.
    if (rc == 0) {
        *step = "writing InstallDir";
        rc = reg.SetValue("InstallDir", TS_REG_SZ, installDir);
    }
    reg.CloseKey();
    return rc;
}

// Works as WriteSuiteKey does: *step is set before each action, so on failure it names the one
// that failed, and FeatureSet1 stays written when FeatureSet2 fails.
long WriteFeatureKey(DWORD fs1, DWORD fs2, std::string* step) {
    unsigned long disposition = 0;
    CRegApi reg;
    *step = std::string("creating HKLM\\") + TS_KEY_GUI_CONFIGURATION;
    long rc = reg.CreateKey(HKEY_LOCAL_MACHINE, TS_KEY_GUI_CONFIGURATION, 0, KEY_ALL_ACCESS, disposition);
    if (rc != 0) return rc;
    *step = "writing FeatureSet1";
    rc = reg.SetDWordValue("FeatureSet1", fs1);
    if (rc == 0) {
        *step = "writing FeatureSet2";
        rc = reg.SetDWordValue("FeatureSet2", fs2);
    }
    reg.CloseKey();
    return rc;
}

// What is wrong with one folder value of the suite's key; empty when nothing.
std::string FolderValueProblem(CRegApi& reg, const std::string& key, const char* name) {
    unsigned long type = 0;
    unsigned long size = 0;
    // Asks with a null buffer for the size alone. ERROR_MORE_DATA still delivers a size, so below
    // it counts as an answer and not as a failure.
    long rc = reg.QueryValue(name, type, nullptr, size);
    std::vector<char> text(260, '\0');
    const std::string quoted = std::string("\"") + name + "\"";
    if (rc == ERROR_FILE_NOT_FOUND) return key + " holds no value " + quoted;
    if (rc != 0 && rc != ERROR_MORE_DATA) {
        return "the value " + quoted + " cannot be read (" + TsRegistryFailureText(rc) + ")";
    }
    // The size includes the terminator: 260 bytes (259 characters and the NUL) pass, 261 are
    // refused. CDataFolders reads BinDir into a field of the same 260 bytes.
    if (size > text.size()) return "the value " + quoted + " is longer than 259 bytes";
    if (reg.QueryValue(name, text.data(), static_cast<unsigned long>(text.size())) != 0) {
        return "the value " + quoted + " is no text";
    }
    // The same test ReadBinFolder applies before user data is placed in the bin folder, so a
    // BinDir reported here is refused there too.
    if (!TsIsInstallationFolder(text.data())) {
        return "the value " + quoted + " (\"" + text.data() + "\") is no absolute folder";
    }
    return std::string();
}

// Empty, with *file set, when the map (or the bin folder) gives the user's file.
std::string UserFileOf(const std::string& samName, std::string* file) {
    std::string domain, name;
    // CORP\ann splits into CORP and ann. IsValidSamName also refuses empty pieces, control
    // characters and a second backslash: A\B\C would give the user B\C, which names a deeper key
    // of the map.
    if (!TsSplitAccountName(samName, &domain, &name) || !CDataFolders::IsValidSamName(samName.c_str())) {
        return "--user " + samName + ": no valid DOMAIN\\NAME";
    }
    CFeatureSet features;
    if (!features.IsUserDataInBinFolder()) {
        // Without an entry the resolver falls back to the caller's own
        // folder, which is not the named user's.
        CRegApi reg;
        // The key that RecordUserFolder writes and MappedUserFolder reads; the three must build it
        // alike.
        const std::string key = TS_KEY_FOLDER_MAP + samName;
        char folder[1024] = {0};
        bool found = reg.OpenKey(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS) == 0;
        if (found) {
            // An entry with no Path, or an empty one, counts as not found. MappedUserFolder
            // reports success for a key without a path, so the difference has to be caught here.
            found = reg.QueryValue("Path", folder, sizeof folder) == 0 && folder[0] != '\0';
            reg.CloseKey();
        }
        if (!found) {
            return "no folder is recorded for " + samName + " in the per-user folder map (looked in " +
                   TsFolderMapPlaceText() + "); it is recorded at that user's first read";
        }
    }
    // The constructor takes the user first and the domain second, the reverse of DOMAIN\NAME. It
    // gets no folder from above: the resolver reads the map again, and the lookup above only
    // proves that an entry exists.
    CDataFolders folders(name.c_str(), domain.c_str());
    folders.GetUserSettingsFile(*file);
    // A path of 260 characters or more comes back empty. A recorded folder of 250 characters
    // without a closing separator grows by 22, for two separators, "Settings" and "Settings.ini",
    // to 272 and ends here.
    if (file->empty()) return "the folder recorded for " + samName + " gives no usable per-user settings file";
    return std::string();
}
}  // namespace

// Writes the suite key, then the folder map's key and its rights, then the feature key, and stops
// at the first failure. Nothing is rolled back, so FALSE can leave earlier values in place. szWhy
// is filled only on FALSE.
BOOL TsRecordInstallation(const char* szBinDir, const char* szInstallDir, DWORD dwFeatureSet1, DWORD dwFeatureSet2,
                          char* szWhy, DWORD dwWhySize) {
    if (!szBinDir || !szInstallDir) {
        TsIniCopyOut("no folder given", szWhy, dwWhySize);
        return FALSE;
    }
    std::string step;
    TsSetLastSystemError(0);
    long rc = WriteSuiteKey(szBinDir, szInstallDir, &step);
    if (rc == 0) {
        // The map's key, whose rights let every user record a folder of their
        // own and no one else's (POSIX keeps this host's entries in each
        // account's home instead, and other domains' entries are root's).
        unsigned long disposition = 0;
        CRegApi reg;
        step = std::string("creating HKLM\\") + TS_KEY_FOLDER_MAP;
        rc = reg.CreateKey(HKEY_LOCAL_MACHINE, TS_KEY_FOLDER_MAP, 0, KEY_ALL_ACCESS, disposition);
        if (rc == 0) reg.CloseKey();
        if (rc == 0) {
            // rc is still 0 when the grant fails, so the shared exit below would answer TRUE; the
            // refusal therefore returns from here with its own text.
            const std::string denied = TsGrantFolderMapAccess(TS_KEY_FOLDER_MAP);
            if (!denied.empty()) {
                TsIniCopyOut("giving every user the right to record their folder: " + denied, szWhy, dwWhySize);
                return FALSE;
            }
        }
    }
    if (rc == 0) rc = WriteFeatureKey(dwFeatureSet1, dwFeatureSet2, &step);
    if (rc == 0) return TRUE;
    TsIniCopyOut(step + ": " + TsRegistryFailureText(rc), szWhy, dwWhySize);
    return FALSE;
}

// Only the first problem is reported: InstallDir is looked at once BinDir has passed. On TRUE
// szProblem is set to an empty text.
BOOL TsCheckInstallation(char* szProblem, DWORD dwSize) {
    const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + TS_KEY_SUITE;
    std::string problem;
    CRegApi reg;
    long rc = reg.OpenKey(HKEY_LOCAL_MACHINE, TS_KEY_SUITE, KEY_ALL_ACCESS);
    if (rc == ERROR_FILE_NOT_FOUND) {
        problem = "the key " + key + " is missing";
    } else if (rc != 0) {
        problem = "the key " + key + " cannot be read (" + TsRegistryFailureText(rc) + ")";
    } else {
        for (const char* name : {"BinDir", "InstallDir"}) {
            problem = FolderValueProblem(reg, key, name);
            if (!problem.empty()) break;
        }
        reg.CloseKey();
    }
    if (problem.empty()) {
        TsIniCopyOut(std::string(), szProblem, dwSize);
        return TRUE;
    }
    TsIniCopyOut(problem + " (looked in " + TsRegistryPlaceText() + ")", szProblem, dwSize);
    return FALSE;
}

BOOL TsCreateFolders(const char* szPath, char* szFailedLevel, DWORD dwSize) {
    std::string level;
    // A null path returns before szFailedLevel or the last system error is touched.
    if (!szPath) return FALSE;
    const BOOL made = TsCreateFolderTree(szPath, &level);
    // Kept for the caller to read after this call.
    const DWORD error = TsLastSystemError();
    TsIniCopyOut(level, szFailedLevel, dwSize);
    // Set again as the last step, so that nothing done while copying the text can replace the
    // code.
    TsSetLastSystemError(error);
    return made;
}

// Both buffers are written on every call and exactly one text is empty: the file when there is a
// problem, the problem when there is a file. A null name is taken as an empty one and refused.
BOOL TsGetUserSettingsFileOf(const char* szSamName, char* szFile, DWORD dwSize, char* szWhy, DWORD dwWhySize) {
    std::string file;
    const std::string problem = UserFileOf(szSamName ? szSamName : "", &file);
    TsIniCopyOut(file, szFile, dwSize);
    TsIniCopyOut(problem, szWhy, dwWhySize);
    return problem.empty() ? TRUE : FALSE;
}

// TRUE also covers cases where no entry is needed or none can be looked up: user data in the bin
// folder, or a caller whose name cannot be learnt. FALSE includes an entry whose folder gives no
// usable file path.
BOOL TsIsCallerInFolderMap(void) {
    CFeatureSet features;
    if (features.IsUserDataInBinFolder()) return TRUE;
    DWORD size = 0;
    // Called without a buffer only to learn the size the name needs; a size left at 0 means there
    // is no name.
    TsGetUserNameSam(nullptr, &size);
    std::string name(size ? size : 1, '\0');
    if (size == 0 || !TsGetUserNameSam(&name[0], &size)) return TRUE;  // nobody to look up
    // Cuts the buffer at its first NUL; otherwise the terminator would stay part of the user name
    // and of the registry key built from it.
    name.resize(strlen(name.c_str()));
    std::string unused;
    return UserFileOf(name, &unused).empty() ? TRUE : FALSE;
}

void TsGetRegistryPlace(char* szPlace, DWORD dwSize) { TsIniCopyOut(TsRegistryPlaceText(), szPlace, dwSize); }

void TsGetFolderMapPlace(char* szPlace, DWORD dwSize) { TsIniCopyOut(TsFolderMapPlaceText(), szPlace, dwSize); }

void TsGetRegistryFailure(long lCode, char* szWhy, DWORD dwSize) {
    TsIniCopyOut(TsRegistryFailureText(lCode), szWhy, dwSize);
}

// szWhy is left as it was on TRUE, so the caller must not read it then.
BOOL TsBroadcastAvailable(char* szWhy, DWORD dwSize) {
    std::string why;
    if (TsBroadcastCarrierReady(&why)) return TRUE;
    TsIniCopyOut(why, szWhy, dwSize);
    return FALSE;
}

// Root and reason are copied out whatever the verdict, so the caller can name the folder in either
// case. TsCheckUserFolder works the same way.
BOOL TsCheckMachineRoot(char* szRoot, DWORD dwRootSize, char* szWhy, DWORD dwWhySize) {
    std::string root;
    std::string why;
    const bool trusted = TsAdminRootTrusted(&root, &why);
    TsIniCopyOut(root, szRoot, dwRootSize);
    TsIniCopyOut(why, szWhy, dwWhySize);
    return trusted ? TRUE : FALSE;
}

BOOL TsCheckUserFolder(char* szFolder, DWORD dwFolderSize, char* szWhy, DWORD dwWhySize) {
    std::string folder;
    std::string why;
    const bool trusted = TsAdminUserFolderTrusted(&folder, &why);
    TsIniCopyOut(folder, szFolder, dwFolderSize);
    TsIniCopyOut(why, szWhy, dwWhySize);
    return trusted ? TRUE : FALSE;
}

BOOL TsCheckStoreFile(const char* szPath, char* szWhy, DWORD dwSize) {
    std::string why;
    // A null path answers TRUE without a test, and on TRUE szWhy is not written.
    if (!szPath || TsStoreFileTrusted(szPath, &why)) return TRUE;
    TsIniCopyOut(why, szWhy, dwSize);
    return FALSE;
}

void TsGetSystemErrorText(DWORD dwError, char* szText, DWORD dwSize) {
    TsIniCopyOut(TsSystemErrorText(dwError), szText, dwSize);
}

// Translates the outcome of reading the whole file into the public TOLVAR_FILE_ codes; the content
// itself is dropped. The last system error is carried past the text copy, as in TsCreateFolders.
int TsCheckPlainFile(const char* szPath, char* szWhy, DWORD dwSize) {
    std::string content;
    const TsReadResult read = TsReadPlainFile(szPath ? szPath : "", &content);
    const DWORD error = TsLastSystemError();
    TsIniCopyOut(TsReadResultText(read), szWhy, dwSize);
    TsSetLastSystemError(error);
    switch (read) {
        case TS_READ_OK:
            return TOLVAR_FILE_PLAIN;
        case TS_READ_MISSING:
            return TOLVAR_FILE_MISSING;
        case TS_READ_NOT_PLAIN:
            return TOLVAR_FILE_NOT_PLAIN;
        case TS_READ_TOO_LARGE:
            return TOLVAR_FILE_TOO_LARGE;
        // Leaves the switch for the return below it, which also answers for a result no case
        // lists.
        case TS_READ_FAILED:
            break;
    }
    return TOLVAR_FILE_UNREADABLE;
}
