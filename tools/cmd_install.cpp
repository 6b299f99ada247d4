// install: the registry values and the bin folder an installer leaves behind.
#include <string>
#include <vector>

#include "TolvarSettings.h"
#include "commands.h"
#include "failure_reason.h"
#include "files.h"
#include "locations/system_settings.h"
#include "pathsep.h"
#include "registry.h"
#include "values.h"

namespace {
const char kWirelessKey[] = "Software\\Tolvar\\Wireless\\";
const char kGuiKey[] = "SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration";
const char kFolderMapKey[] = "Software\\Tolvar\\Wireless\\Folders\\";
const size_t kMaxPath = 259;

bool IsSeparator(char c) {
#if defined(_WIN32)
    return c == '\\' || c == '/';
#else
    return c == TS_PATH_SEP;
#endif
}

bool IsFolder(const std::string& path) {
    DWORD a = TsGetFileAttributes(path.c_str());
    return a != TS_INVALID_FILE_ATTRIBUTES && (a & TS_FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string& path) {
    DWORD a = TsGetFileAttributes(path.c_str());
    return a != TS_INVALID_FILE_ATTRIBUTES && !(a & TS_FILE_ATTRIBUTE_DIRECTORY);
}

// Creates the folder and every missing parent; empty when it is a folder at
// the end, else the level that failed and the system's reason.
std::string MakeFolders(const std::string& path) {
    // The library's walk splits at the system's separator; on Windows a
    // typed '/' is one too, and never the trail byte of a character.
    std::string native = path;
    for (char& c : native) {
        if (IsSeparator(c)) c = TS_PATH_SEP;
    }
    while (native.size() > 1 && native.back() == TS_PATH_SEP) native.pop_back();
    std::string level;
    TsClearSystemReason();
    if (TsCreateFolderTree(native.c_str(), &level)) {
        if (IsFolder(native)) return std::string();
        return IsFile(native) ? "a file is in the way" : "not a folder";
    }
    // Taken before any other call can change it.
    std::string reason = TsSystemReason();
    // The walk passes a file that stands where a level should be and fails
    // at the level below it, which the file is the reason for.
    const size_t cut = level.find_last_of(TS_PATH_SEP);
    if (IsFile(level)) {
        reason = "a file is in the way";
    } else if (cut != std::string::npos && cut > 0 && IsFile(level.substr(0, cut))) {
        level.erase(cut);
        reason = "a file is in the way";
    }
    return level == native ? reason : level + ": " + reason;
}

// The folder part of a store path; empty when it has none.
std::string FolderOf(const std::string& file) {
    size_t cut = file.find_last_of(TS_PATH_SEP);
    return cut == std::string::npos || cut == 0 ? std::string() : file.substr(0, cut);
}

std::string Hex(unsigned long value) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
    return "0x" + text;
}

long WriteValues(const std::string& binDir, const std::string& installDir, unsigned long fs1, unsigned long fs2,
                 std::string* step) {
    unsigned long disposition = 0;
    TsClearSystemReason();
    {
        CRegApi reg;
        *step = std::string("creating HKLM\\") + kWirelessKey;
        long rc = reg.CreateKey(HKEY_LOCAL_MACHINE, kWirelessKey, 0, KEY_ALL_ACCESS, disposition);
        if (rc != 0) return rc;
        *step = "writing BinDir";
        rc = reg.SetValue("BinDir", TS_REG_SZ, binDir.c_str());
        if (rc == 0) {
            *step = "writing InstallDir";
            rc = reg.SetValue("InstallDir", TS_REG_SZ, installDir.c_str());
        }
        reg.CloseKey();
        if (rc != 0) return rc;
    }
    {
        // The map's key (on Linux its sticky folder beside the hive), so that
        // every user can record a folder of their own.
        CRegApi reg;
        *step = std::string("creating HKLM\\") + kFolderMapKey;
        long rc = reg.CreateKey(HKEY_LOCAL_MACHINE, kFolderMapKey, 0, KEY_ALL_ACCESS, disposition);
        if (rc != 0) return rc;
        reg.CloseKey();
    }
    CRegApi reg;
    *step = std::string("creating HKLM\\") + kGuiKey;
    long rc = reg.CreateKey(HKEY_LOCAL_MACHINE, kGuiKey, 0, KEY_ALL_ACCESS, disposition);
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
}  // namespace

int TsCmdInstall(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    std::string binDir = o.binDir;
    std::string installDir = o.installDir;
    std::vector<std::string> notes;
    // Stores below a relative folder would lie wherever each program
    // happens to run, and the library refuses such folders.
    if (!TsIsInstallationFolder(binDir.c_str())) {
        return TsUsageError(o, "--bin-dir must be an absolute folder below the root, not \"" + binDir + "\"", out, err);
    }
    if (!TsIsInstallationFolder(installDir.c_str())) {
        return TsUsageError(o, "--install-dir must be an absolute folder below the root, not \"" + installDir + "\"",
                            out, err);
    }
    if (!IsSeparator(installDir.back())) {
        installDir += TS_PATH_SEP;
        notes.push_back("added the folder separator to the end of the installation folder");
    }
    // Every store path is built from these two folders into 260-byte fields;
    // a folder that would not leave room for the longest file name is refused
    // instead of giving cut paths.
    if (binDir.size() + sizeof "/Settings.ini" - 1 > kMaxPath) {
        return TsUsageError(o, "--bin-dir is too long: the master settings path would exceed 259 characters", out, err);
    }
    if (installDir.size() + sizeof "AutoImport/AdSttngs.ini" - 1 > kMaxPath) {
        return TsUsageError(o, "--install-dir is too long: the store paths would exceed 259 characters", out, err);
    }
    std::string problem = MakeFolders(binDir);
    if (!problem.empty()) return TsFailure(o, "cannot create the bin folder " + binDir + ": " + problem, out, err);
    std::string step;
    long rc = WriteValues(binDir, installDir, o.featureSet1, o.featureSet2, &step);
    if (rc != 0) return TsFailure(o, "cannot write the registry while " + step + ": " + TsRegistryReason(rc), out, err);

    // Every folder the stores need, which the library never makes itself.
    CTolvarSettings settings;
    CTolvarSettings admin(IT_SETTING_LOC_IT_ADMIN);
    TsStorePaths paths;
    TsStorePaths adminPaths;
    TsGetStorePaths(settings, &paths);
    TsGetStorePaths(admin, &adminPaths);
    struct Folder {
        const char* what;
        std::string path;
    };
    const Folder folders[] = {{"common store folder", FolderOf(paths.it)},
                              {"adapter-defaults folder", FolderOf(paths.adapter)},
                              {"IT-administration folder", FolderOf(adminPaths.it)}};
    for (const Folder& f : folders) {
        if (f.path.empty()) return TsFailure(o, std::string("the library gives no path for the ") + f.what, out, err);
        problem = MakeFolders(f.path);
        if (!problem.empty()) {
            return TsFailure(o, std::string("cannot create the ") + f.what + " " + f.path + ": " + problem, out, err);
        }
    }

    // The master file every user's first read copies, and the IT defaults
    // every user's first IT read would otherwise have to write.
    BOOL masterWritten = FALSE;
    TsClearSystemReason();
    if (!TsPrepareMachineStores(settings, &masterWritten)) {
        const std::string reason = TsSystemReason();
        if (!IsFile(paths.master)) {
            return TsFailure(o, std::string("cannot write the master settings file ") + paths.master + ": " + reason,
                             out, err);
        }
        return TsFailure(o, std::string("cannot write the IT-policy file ") + paths.it + ": " + reason, out, err);
    }
    if (!masterWritten) notes.push_back(std::string("kept the master settings file there: ") + paths.master);
    const std::string commonFolder = folders[0].path;
    if (o.json) {
        out << "{\"ok\":true,\"binDir\":" << TsJsonString(binDir) << ",\"installDir\":" << TsJsonString(installDir)
            << ",\"featureSet1\":" << o.featureSet1 << ",\"featureSet2\":" << o.featureSet2
            << ",\"commonStoreFolder\":" << TsJsonString(commonFolder)
            << ",\"masterFile\":" << TsJsonString(paths.master)
            << ",\"masterWritten\":" << (masterWritten ? "true" : "false") << ",\"notes\":[";
        for (size_t i = 0; i < notes.size(); ++i) out << (i ? "," : "") << TsJsonString(notes[i]);
        out << "]}\n";
        return TS_EXIT_OK;
    }
    for (const std::string& note : notes) out << "note: " << note << "\n";
    out << "HKLM\\" << kWirelessKey << "  BinDir = " << binDir << "\n";
    out << "HKLM\\" << kWirelessKey << "  InstallDir = " << installDir << "\n";
    out << "HKLM\\" << kGuiKey << "  FeatureSet1 = " << Hex(o.featureSet1) << "\n";
    out << "HKLM\\" << kGuiKey << "  FeatureSet2 = " << Hex(o.featureSet2) << "\n";
    out << "bin folder " << binDir << " is ready\n";
    for (const Folder& f : folders) out << f.what << " " << f.path << " is ready\n";
    if (masterWritten) out << "master settings file " << paths.master << " written from the defaults and stamped\n";
    out << "IT-policy file " << paths.it << " holds its defaults\n";
    return TS_EXIT_OK;
}
