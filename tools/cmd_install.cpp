// install: the registry values and the bin folder an installer leaves behind.
#include <string>
#include <vector>

#include "TolvarSettings.h"
#include "commands.h"
#include "files.h"
#include "pathsep.h"
#include "registry.h"
#include "values.h"

namespace {
const char kWirelessKey[] = "Software\\Tolvar\\Wireless\\";
const char kGuiKey[] = "SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration";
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

// Creates the folder and every missing parent; true when it exists at the end.
bool MakeFolders(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && IsSeparator(trimmed.back())) trimmed.pop_back();
    for (size_t i = 1; i <= trimmed.size(); ++i) {
        if (i < trimmed.size() && !IsSeparator(trimmed[i])) continue;
        std::string prefix = trimmed.substr(0, i);
        if (prefix.size() == 2 && prefix[1] == ':') continue;  // a drive
        if (!IsFolder(prefix) && !TsCreateDirectory(prefix.c_str()) && !IsFolder(prefix)) return false;
    }
    return IsFolder(trimmed);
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
    if (!MakeFolders(binDir)) return TsFailure(o, "cannot create the bin folder " + binDir, out, err);
    std::string step;
    long rc = WriteValues(binDir, installDir, o.featureSet1, o.featureSet2, &step);
    if (rc != 0) {
        return TsFailure(o, "registry error " + std::to_string(rc) + " while " + step, out, err);
    }
    // The library creates no folder for the machine-wide stores (IT-policy
    // and IT-tool files); an installer does, so the IT defaults can be
    // written on the first read.
    std::string commonFolder;
    {
        CTolvarSettings settings;
        TsStorePaths paths;
        TsGetStorePaths(settings, &paths);
        std::string itPath = paths.it;
        size_t cut = itPath.find_last_of(TS_PATH_SEP);
        if (cut != std::string::npos && cut > 0) commonFolder = itPath.substr(0, cut);
    }
    if (!commonFolder.empty() && !MakeFolders(commonFolder)) {
        return TsFailure(o, "cannot create the common store folder " + commonFolder, out, err);
    }
    if (o.json) {
        out << "{\"ok\":true,\"binDir\":" << TsJsonString(binDir) << ",\"installDir\":" << TsJsonString(installDir)
            << ",\"featureSet1\":" << o.featureSet1 << ",\"featureSet2\":" << o.featureSet2
            << ",\"commonStoreFolder\":" << TsJsonString(commonFolder) << ",\"notes\":[";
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
    if (!commonFolder.empty()) out << "common store folder " << commonFolder << " is ready\n";
    return TS_EXIT_OK;
}
