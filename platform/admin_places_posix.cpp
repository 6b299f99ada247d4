#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "admin_places.h"
#include "atomic_file_posix.h"
#include "files.h"
#include "posix_root.h"
#include "registry.h"
#include "sdbus_loader.h"
#include "trust_posix.h"

std::string TsRegistryPlaceText() { return "the hive " + TsHivePath(); }

std::string TsFolderMapPlaceText() {
    return "the account's entry file <home>/.config/Tolvar/FolderMap.reg and " + TsRegistryPlaceText();
}

std::string TsRegistryFailureText(long code) {
    const DWORD error = TsLastSystemError();
    const std::string hive = TsHivePath();
    switch (code) {
        case ERROR_ACCESS_DENIED:
            // The library leaves the cause (EACCES, or EROFS on a read-only
            // file system) as the thread's last system error.
            return hive + ": " + TsSystemReason(error != 0 ? error : static_cast<DWORD>(EACCES));
        case ERROR_REGISTRY_CORRUPT:
            return hive + ": not REGEDIT4 text, so it is left as it is";
        case ERROR_REGISTRY_IO_FAILED:
            return hive + ": " + TsSystemReason(error);
        default:
            break;
    }
    return hive + ": registry error " + std::to_string(code);
}

bool TsBroadcastCarrierReady(std::string* why) {
    // With no bus to reach, the library is not what keeps a change from
    // being announced, and loading it only to ask would cost more than the
    // write whose warning asks.
    if (!TsSessionBusMayExist()) return true;
    const char* missing = nullptr;
    if (TsLoadSdBus(&missing)) return true;
    *why = missing ? missing : "libsystemd cannot be loaded";
    return false;
}

// The library's own rules, so a program refuses exactly what the library
// would not use.
bool TsAdminRootTrusted(std::string* root, std::string* why) {
    *root = TsMachinePath("");
    return TsMachineRootTrusted(why);
}

bool TsAdminUserFolderTrusted(std::string* folder, std::string* why) { return TsUserConfigFolderTrusted(folder, why); }

bool TsStoreFileTrusted(const std::string& path, std::string* why) {
    TsWritePlan plan;
    return path.empty() || TsPlanWrite(path, 0644, true, &plan, why);
}

std::string TsRegistryLockFile() { return TsHivePath() + ".lock"; }
