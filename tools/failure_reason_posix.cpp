#include <errno.h>
#include <string.h>

#include "failure_reason.h"
#include "files.h"
#include "posix_root.h"
#include "registry.h"
#include "values.h"

void TsClearSystemReason() { TsSetLastSystemError(0); }

std::string TsSystemReason() {
    const DWORD error = TsLastSystemError();
    if (error == 0) return "the system gave no reason";
    return TsSystemErrorText(error);
}

std::string TsRegistryReason(long code) {
    const std::string hive = TsHivePath();
    switch (code) {
        case ERROR_ACCESS_DENIED: {
            // The library leaves the cause (EACCES, or EROFS on a read-only
            // file system) as the thread's last system error.
            const DWORD error = TsLastSystemError();
            return hive + ": " + TsSystemErrorText(error != 0 ? error : static_cast<DWORD>(EACCES));
        }
        case ERROR_REGISTRY_CORRUPT:
            return hive + ": not REGEDIT4 text, so it is left as it is";
        case ERROR_REGISTRY_IO_FAILED:
            return hive + ": " + TsSystemReason();
        default:
            break;
    }
    return hive + ": registry error " + std::to_string(code);
}

std::string TsRegistryLocation() { return "the hive " + TsHivePath(); }

std::string TsFolderMapLocation() {
    return "the account's entry file <home>/.config/Tolvar/FolderMap.reg and " + TsRegistryLocation();
}
