// paths, verify and stamp: the store files of an object and the checksum
// record of a master settings file.
#include <string>

#include "TolvarAdmin.h"
#include "TolvarSettings.h"
#include "commands.h"
#include "file_tests.h"
#include "values.h"

namespace {
// The settings object has just recorded the caller's folder in the map; a
// service can find the caller's settings only when that worked.
void WarnWhenNotMapped(std::ostream& err) {
    if (TsIsCallerInFolderMap()) return;
    char place[1024];
    TsGetFolderMapPlace(place, sizeof place);
    err << "tolvar-settings: warning: your folder is not recorded in the per-user folder map (" << place
        << "), so a service cannot find your settings\n";
}

// A message when the path does not name a settings file that can be read,
// else empty. The file is read here, before the settings lock is taken, as
// the library reads every file: a FIFO or device is never waited on and a
// file too large to be settings is not read, so nothing stalls while the
// lock is held.
std::string CheckFile(const std::string& path) {
    if (TsIsFolder(path)) return path + ": is a folder, not a settings file";
    if (!TsIsFile(path)) return path + ": no such file";
    char why[512];
    if (TsCheckPlainFile(path.c_str(), why, sizeof why) != TOLVAR_FILE_PLAIN) return path + ": " + why;
    return std::string();
}
}  // namespace

int TsCmdPaths(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    TsWarnWithoutInstallation(err);
    CTolvarSettings settings(o.itAdmin ? IT_SETTING_LOC_IT_ADMIN : IT_SETTING_LOC_DEFAULT);
    TsStorePaths paths;
    TsGetStorePaths(settings, &paths);
    if (!o.user.empty()) {
        char why[1024];
        if (!TsGetUserSettingsFileOf(o.user.c_str(), paths.user, sizeof paths.user, why, sizeof why)) {
            return TsFailure(o, why, out, err);
        }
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
        TsJson j = {{"ok", true}, {"location", o.itAdmin ? "it-admin" : "default"}};
        if (!o.user.empty()) j["forUser"] = TsJsonText(o.user);
        for (const Line& l : lines) j[l.json] = TsJsonText(l.path);
        TsPrintJson(out, j);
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
        TsPrintJson(out, {{"ok", passes}, {"file", TsJsonText(path)}, {"intact", passes}});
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
        TsPrintJson(out, {{"ok", true}, {"file", TsJsonText(path)}, {"intact", true}});
    } else {
        out << path << ": checksum stamped\n";
    }
    return TS_EXIT_OK;
}
