// install: the registry values and the bin folder an installer leaves behind.
#include <string>
#include <vector>

#include "TolvarAdmin.h"
#include "TolvarSettings.h"
#include "commands.h"
#include "file_tests.h"
#include "platform/ascii.h"
#include "platform/pathsep.h"
#include "values.h"

namespace {
const char kWirelessKey[] = TOLVAR_KEY_SUITE;
const char kGuiKey[] = TOLVAR_KEY_GUI_CONFIGURATION;
const size_t kMaxPath = 259;

// A typed '/' separates folders on Windows too, and is never the trail byte
// of a character there; the target's own separator is one everywhere.
const char kSeparators[] = "/" TS_PATH_SEP_STR;

bool IsSeparator(char c) { return c != '\0' && std::string(kSeparators).find(c) != std::string::npos; }

bool IsFolder(const std::string& path) { return TsIsFolder(path); }

bool IsFile(const std::string& path) { return TsIsFile(path); }

// Creates the folder and every missing parent; empty when it is a folder at
// the end, else the level that failed and the system's reason.
std::string MakeFolders(const std::string& path) {
    // The library's walk splits at the system's separator; on Windows a
    // typed '/' is one too, and never the trail byte of a character.
    std::string native = path;
    for (char& c : native) {
        if (IsSeparator(c)) c = TS_PATH_SEP;
    }
    native = TsTrimSeparators(native, TS_PATH_SEP_STR);
    char failed[1024] = {0};
    TsSetLastSystemError(0);
    const bool made = TsCreateFolders(native.c_str(), failed, sizeof failed) != FALSE;
    // Taken before any other call can change it.
    std::string reason = TsSystemReason();
    std::string level = failed;
    if (made) {
        if (IsFolder(native)) return std::string();
        return IsFile(native) ? "a file is in the way" : "not a folder";
    }
    // The walk passes a file that stands where a level should be and fails
    // at the level below it, which the file is the reason for.
    const size_t cut = TsFindLastSeparator(level, TS_PATH_SEP_STR);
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
    size_t cut = TsFindLastSeparator(file, TS_PATH_SEP_STR);
    return cut == std::string::npos || cut == 0 ? std::string() : file.substr(0, cut);
}

std::string Hex(unsigned long value) {
    std::string text;
    for (int shift = 28; shift >= 0; shift -= 4) text += TsHexDigit(static_cast<unsigned>(value >> shift), true);
    return "0x" + text;
}

// The two folders as given, checked; *installDir gets its closing separator.
// Empty when both may hold the stores, else what is wrong with which.
std::string CheckFolders(const std::string& binDir, std::string* installDir, std::vector<std::string>* notes) {
    // Stores below a relative folder would lie wherever each program
    // happens to run, and the library refuses such folders.
    if (!TsIsInstallationFolder(binDir.c_str())) {
        return "--bin-dir must be an absolute folder below the root, not \"" + binDir + "\"";
    }
    if (!TsIsInstallationFolder(installDir->c_str())) {
        return "--install-dir must be an absolute folder below the root, not \"" + *installDir + "\"";
    }
    if (!TsEndsWithSeparator(*installDir, kSeparators)) {
        *installDir += TS_PATH_SEP;
        notes->push_back("added the folder separator to the end of the installation folder");
    }
    // Every store path is built from these two folders into 260-byte fields;
    // a folder that would not leave room for the longest file name is refused
    // instead of giving cut paths.
    if (binDir.size() + sizeof "/Settings.ini" - 1 > kMaxPath) {
        return "--bin-dir is too long: the master settings path would exceed 259 characters";
    }
    if (installDir->size() + sizeof "AutoImport/AdSttngs.ini" - 1 > kMaxPath) {
        return "--install-dir is too long: the store paths would exceed 259 characters";
    }
    return std::string();
}

struct StoreFolder {
    const char* what;
    std::string path;
};

// Every folder the stores need, which the library never makes itself; empty
// when all are there, else which could not be made and why.
std::string MakeStoreFolders(const std::vector<StoreFolder>& folders) {
    for (const StoreFolder& f : folders) {
        if (f.path.empty()) return std::string("the library gives no path for the ") + f.what;
        const std::string problem = MakeFolders(f.path);
        if (!problem.empty()) return std::string("cannot create the ") + f.what + " " + f.path + ": " + problem;
    }
    return std::string();
}

// The master file every user's first read copies, and the IT defaults every
// user's first IT read would otherwise have to write. Empty when both are
// there, else which file could not be written and why.
std::string PrepareStores(CTolvarSettings& settings, const TsStorePaths& paths, BOOL* masterWritten) {
    TsSetLastSystemError(0);
    if (TsPrepareMachineStores(settings, masterWritten)) return std::string();
    // A store whose lock could not be taken was not written at all.
    const std::string refusal = TsSettingsLockRefusal();
    const std::string reason = refusal.empty() ? TsSystemReason() : refusal;
    if (!IsFile(paths.master))
        return std::string("cannot write the master settings file ") + paths.master + ": " + reason;
    return std::string("cannot write the IT-policy file ") + paths.it + ": " + reason;
}

struct Installed {
    std::string binDir;
    std::string installDir;
    std::vector<std::string> notes;
    std::vector<StoreFolder> folders;
    TsStorePaths paths;
    BOOL masterWritten = FALSE;
};

void PrintInstalled(const TsCliOptions& o, const Installed& done, std::ostream& out) {
    if (o.json) {
        TsPrintJson(out, {{"ok", true},
                          {"binDir", TsJsonText(done.binDir)},
                          {"installDir", TsJsonText(done.installDir)},
                          {"featureSet1", o.featureSet1},
                          {"featureSet2", o.featureSet2},
                          {"commonStoreFolder", TsJsonText(done.folders[0].path)},
                          {"masterFile", TsJsonText(done.paths.master)},
                          {"masterWritten", done.masterWritten != FALSE},
                          {"notes", done.notes}});
        return;
    }
    for (const std::string& note : done.notes) out << "note: " << note << "\n";
    out << "HKLM\\" << kWirelessKey << "  BinDir = " << done.binDir << "\n";
    out << "HKLM\\" << kWirelessKey << "  InstallDir = " << done.installDir << "\n";
    out << "HKLM\\" << kGuiKey << "  FeatureSet1 = " << Hex(o.featureSet1) << "\n";
    out << "HKLM\\" << kGuiKey << "  FeatureSet2 = " << Hex(o.featureSet2) << "\n";
    out << "bin folder " << done.binDir << " is ready\n";
    for (const StoreFolder& f : done.folders) out << f.what << " " << f.path << " is ready\n";
    if (done.masterWritten) {
        out << "master settings file " << done.paths.master << " written from the defaults and stamped\n";
    }
    out << "IT-policy file " << done.paths.it << " holds its defaults\n";
}
}  // namespace

int TsCmdInstall(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    Installed done;
    done.binDir = o.binDir;
    done.installDir = o.installDir;
    std::string problem = CheckFolders(done.binDir, &done.installDir, &done.notes);
    if (!problem.empty()) return TsUsageError(o, problem, out, err);
    problem = MakeFolders(done.binDir);
    if (!problem.empty()) return TsFailure(o, "cannot create the bin folder " + done.binDir + ": " + problem, out, err);
    char why[1024];
    if (!TsRecordInstallation(done.binDir.c_str(), done.installDir.c_str(), static_cast<DWORD>(o.featureSet1),
                              static_cast<DWORD>(o.featureSet2), why, sizeof why)) {
        return TsFailure(o, std::string("cannot write the registry while ") + why, out, err);
    }

    // The library resolves the store paths from the values just written.
    CTolvarSettings settings;
    CTolvarSettings admin(IT_SETTING_LOC_IT_ADMIN);
    TsStorePaths adminPaths;
    TsGetStorePaths(settings, &done.paths);
    TsGetStorePaths(admin, &adminPaths);
    done.folders = {{"common store folder", FolderOf(done.paths.it)},
                    {"adapter-defaults folder", FolderOf(done.paths.adapter)},
                    {"IT-administration folder", FolderOf(adminPaths.it)}};
    problem = MakeStoreFolders(done.folders);
    if (problem.empty()) problem = PrepareStores(settings, done.paths, &done.masterWritten);
    if (!problem.empty()) return TsFailure(o, problem, out, err);
    if (!done.masterWritten)
        done.notes.push_back(std::string("kept the master settings file there: ") + done.paths.master);
    PrintInstalled(o, done, out);
    return TS_EXIT_OK;
}
