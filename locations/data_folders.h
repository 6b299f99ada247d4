// Where the suite keeps its data: the per-user and common data folders, the
// store files inside them, and the machine-wide map from each user to the
// per-user data folder.
#ifndef TOLVAR_LOCATIONS_DATA_FOLDERS_H
#define TOLVAR_LOCATIONS_DATA_FOLDERS_H

#include <string>
#include <vector>

#include "TolvarTypes.h"

// TsSplitFolderPath, the pieces CreateFolderTree walks, is the platform's.
#include "files.h"

class CDataFolders {
public:
    // A null user name or domain counts as empty; an empty user name means
    // the user the code runs as.
    CDataFolders(const char* szUserName, const char* szDomain);
    ~CDataFolders();

    // Each query resolves anew (registry reads, and for the current user the
    // folder creation and the map entry) and also leaves its result in the
    // matching field.
    std::string GetUserDataFolder();
    std::string GetCommonDataFolder();

    // Fill out and return it. A path that would not fit 260 bytes
    // (terminator included) is refused: out is left empty.
    std::string& GetUserSettingsFolder(std::string& out);
    std::string& GetCommonSettingsFolder(std::string& out);
    std::string& GetUserSettingsFile(std::string& out);
    std::string& GetItSettingsFile(std::string& out);
    std::string& GetItToolFile(std::string& out);

    // TRUE when the path exists (folder or file) or was created level by
    // level. Paths of 260 bytes or more are refused.
    static BOOL CreateFolderTree(const char* szPath);

    // Records folder for the user named samName ("DOMAIN\user") in the
    // per-user folder map. A name that is not exactly one non-empty domain,
    // one backslash and one non-empty user name writes nothing.
    static BOOL RecordUserFolder(const char* szSamName, const char* szFolder);

    // The name is fit to be a map key: "DOMAIN\user" with both parts
    // non-empty and no further backslash.
    static BOOL IsValidSamName(const char* szSamName);

private:
    std::string m_strUserName;
    std::string m_strDomain;
    std::string m_strUserDataFolder;
    std::string m_strCommonDataFolder;
};

#endif
