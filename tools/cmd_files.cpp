// paths, verify and stamp: the store files of an object and the checksum
// record of a master settings file.
#include <string.h>

#include <string>

#include "TolvarSettings.h"
#include "commands.h"
#include "failure_reason.h"
#include "files.h"
#include "identity.h"
#include "locations/data_folders.h"
#include "locations/feature_set.h"
#include "locations/system_settings.h"
#include "pathsep.h"
#include "registry.h"
#include "settings/settings_lock.h"
#include "values.h"

namespace {
// The per-user settings file of DOMAIN\NAME as a service finds it: through
// the folder map (or the bin folder, when user data lives there). Empty, with
// *file set, when there is one; else why not.
std::string NamedUserFile(const std::string& samName, std::string* file) {
    std::string domain, name;
    if (!TsSplitAccountName(samName, &domain, &name) || !CDataFolders::IsValidSamName(samName.c_str())) {
        return "--user " + samName + ": no valid DOMAIN\\NAME";
    }
    CFeatureSet features;
    if (!features.IsUserDataInBinFolder()) {
        // Without an entry the resolver falls back to the caller's own
        // folder, which is not the named user's.
        CRegApi reg;
        const std::string key = TS_KEY_FOLDER_MAP + samName;
        char folder[1024] = {0};
        bool found = reg.OpenKey(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS) == 0;
        if (found) {
            found = reg.QueryValue("Path", folder, sizeof folder) == 0 && folder[0] != '\0';
            reg.CloseKey();
        }
        if (!found) {
            return "no folder is recorded for " + samName + " in the per-user folder map (looked in " +
                   TsFolderMapLocation() + "); it is recorded at that user's first read";
        }
    }
    CDataFolders folders(name.c_str(), domain.c_str());
    folders.GetUserSettingsFile(*file);
    if (file->empty()) return "the folder recorded for " + samName + " gives no usable per-user settings file";
    return std::string();
}

// The settings object has just recorded the caller's folder in the map; a
// service can find the caller's settings only when that worked.
void WarnWhenNotMapped(std::ostream& err) {
    CFeatureSet features;
    if (features.IsUserDataInBinFolder()) return;
    DWORD size = 0;
    TsGetUserNameSam(nullptr, &size);
    std::string name(size ? size : 1, '\0');
    if (size == 0 || !TsGetUserNameSam(&name[0], &size)) return;
    name.resize(strlen(name.c_str()));
    std::string unused;
    if (!NamedUserFile(name, &unused).empty()) {
        err << "tolvar-settings: warning: your folder is not recorded in the per-user folder map ("
            << TsFolderMapLocation() << "), so a service cannot find your settings\n";
    }
}

// A message when the path does not name a settings file that can be read,
// else empty. The file is read here, before the settings lock is taken, as
// the library reads every file: a FIFO or device is never waited on and a
// file too large to be settings is not read, so nothing stalls while the
// lock is held.
std::string CheckFile(const std::string& path) {
    DWORD attributes = TsGetFileAttributes(path.c_str());
    if (attributes == TS_INVALID_FILE_ATTRIBUTES) return path + ": no such file";
    if (attributes & TS_FILE_ATTRIBUTE_DIRECTORY) return path + ": is a folder, not a settings file";
    std::string bytes;
    const TsReadResult read = TsReadPlainFile(path.c_str(), &bytes);
    if (read != TS_READ_OK) return path + ": " + TsReadResultText(read);
    return std::string();
}
}  // namespace

int TsCmdPaths(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    TsWarnWithoutInstallation(err);
    CTolvarSettings settings(o.itAdmin ? IT_SETTING_LOC_IT_ADMIN : IT_SETTING_LOC_DEFAULT);
    TsStorePaths paths;
    TsGetStorePaths(settings, &paths);
    if (!o.user.empty()) {
        std::string file;
        std::string problem = NamedUserFile(o.user, &file);
        if (!problem.empty()) return TsFailure(o, problem, out, err);
        memcpy(paths.user, file.c_str(), file.size() + 1);
    } else {
        WarnWhenNotMapped(err);
    }
    struct Line {
        const char* json;
        const char* label;
        const char* path;
    };
    const Line lines[] = {{"master", "master", paths.master},
                          {"user", "per-user", paths.user},
                          {"it", "IT-policy", paths.it},
                          {"adapter", "adapter-defaults", paths.adapter},
                          {"itTool", "IT-tool", paths.itTool}};
    if (o.json) {
        out << "{\"ok\":true,\"location\":" << TsJsonString(o.itAdmin ? "it-admin" : "default");
        if (!o.user.empty()) out << ",\"forUser\":" << TsJsonString(o.user);
        for (const Line& l : lines) out << "," << TsJsonString(l.json) << ":" << TsJsonString(l.path);
        out << "}\n";
        return TS_EXIT_OK;
    }
    for (const Line& l : lines) {
        std::string label = l.label;
        out << label << std::string(18 - label.size(), ' ') << (l.path[0] ? l.path : "(none)") << "\n";
    }
    return TS_EXIT_OK;
}

namespace {
// Whether the file's checksum record matches it, stamping it first when
// asked; under the settings lock, as every store access is. Empty *problem
// when the file could be checked.
bool ChecksumPasses(const std::string& path, bool stamp, std::string* problem) {
    *problem = CheckFile(path);
    if (!problem->empty()) return false;
    CSettingsLock lock;
    TsChecksumCheck check;
    if (stamp) {
        // The stamp is a write of a store like any other: under the lock
        // beside the file, or not at all.
        if (!TsSettingsLockAllowsWrite(path.c_str())) {
            *problem = path + ": not stamped: " + TsSettingsLockRefusal();
            return false;
        }
        check.SetChecksum(path.c_str());  // answers TRUE whatever happened
    }
    return check.Passes(path.c_str()) != FALSE;
}
}  // namespace

int TsCmdVerify(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    const std::string& path = o.positional[0];
    std::string problem;
    const bool passes = ChecksumPasses(path, false, &problem);
    if (!problem.empty()) return TsFailure(o, problem, out, err);
    if (o.json) {
        out << "{\"ok\":" << (passes ? "true" : "false") << ",\"file\":" << TsJsonString(path)
            << ",\"intact\":" << (passes ? "true" : "false") << "}\n";
    } else if (passes) {
        out << path << ": checksum matches\n";
    } else {
        err << "tolvar-settings: " << path
            << ": checksum does not match: the file was changed since it was stamped, or never stamped\n";
    }
    return passes ? TS_EXIT_OK : TS_EXIT_SETTINGS_ERROR;
}

int TsCmdStamp(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    const std::string& path = o.positional[0];
    // Stamping writes through the profile functions, which would create a
    // missing file: only an existing one is stamped.
    std::string problem;
    const bool passes = ChecksumPasses(path, true, &problem);
    if (!problem.empty()) return TsFailure(o, problem, out, err);
    // The library reports no failed write, so the stamp is checked back.
    if (!passes) return TsFailure(o, path + ": the checksum record could not be written", out, err);
    if (o.json) {
        out << "{\"ok\":true,\"file\":" << TsJsonString(path) << ",\"intact\":true}\n";
    } else {
        out << path << ": checksum stamped\n";
    }
    return TS_EXIT_OK;
}
