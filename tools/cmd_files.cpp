// paths, verify and stamp: the store files of an object and the checksum
// record of a master settings file.
#include <string>

#include "TolvarSettings.h"
#include "commands.h"
#include "files.h"
#include "values.h"

namespace {
// A message when the path does not name an existing file, else empty.
std::string CheckFile(const std::string& path) {
    DWORD attributes = TsGetFileAttributes(path.c_str());
    if (attributes == TS_INVALID_FILE_ATTRIBUTES) return path + ": no such file";
    if (attributes & TS_FILE_ATTRIBUTE_DIRECTORY) return path + ": is a folder, not a settings file";
    return std::string();
}
}  // namespace

int TsCmdPaths(const TsCliOptions& o, std::ostream& out, std::ostream&) {
    CTolvarSettings settings(o.itAdmin ? IT_SETTING_LOC_IT_ADMIN : IT_SETTING_LOC_DEFAULT);
    TsStorePaths paths;
    TsGetStorePaths(settings, &paths);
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
        for (const Line& l : lines) out << "," << TsJsonString(l.json) << ":" << TsJsonString(l.path);
        out << "}\n";
        return TS_EXIT_OK;
    }
    for (const Line& l : lines) {
        std::string label = l.label;
        out << label << std::string(18 - label.size(), ' ') << l.path << "\n";
    }
    return TS_EXIT_OK;
}

int TsCmdVerify(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    const std::string& path = o.positional[0];
    std::string problem = CheckFile(path);
    if (!problem.empty()) return TsFailure(o, problem, out, err);
    bool passes = false;
    {
        TsSuiteLock lock;
        TsChecksumCheck check;
        passes = check.Passes(path.c_str());
    }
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
    std::string problem = CheckFile(path);
    if (!problem.empty()) return TsFailure(o, problem, out, err);
    bool passes = false;
    {
        TsSuiteLock lock;
        TsChecksumCheck check;
        check.SetChecksum(path.c_str());  // answers TRUE whatever happened
        passes = check.Passes(path.c_str());
    }
    // The library reports no failed write, so the stamp is checked back.
    if (!passes) return TsFailure(o, path + ": the checksum record could not be written", out, err);
    if (o.json) {
        out << "{\"ok\":true,\"file\":" << TsJsonString(path) << ",\"intact\":true}\n";
    } else {
        out << path << ": checksum stamped\n";
    }
    return TS_EXIT_OK;
}
