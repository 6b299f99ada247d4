#include <stdlib.h>

#include "posix_root.h"

std::string TsMachinePath(const char* absolutePath) {
    const char* root = getenv("TOLVAR_ROOT");
    std::string result;
    if (root && *root) {
        result = root;
        while (result.size() > 1 && result.back() == '/') result.pop_back();
        if (result == "/") result.clear();
    }
    result += absolutePath;
    return result;
}

std::string TsHivePath() { return TsMachinePath("/var/lib/tolvar/HKLM.reg"); }
std::string TsCommonAppDataPath() { return TsMachinePath("/var/lib"); }
std::string TsWindowsFolderPath() { return TsMachinePath("/var/lib/tolvar/windows"); }
std::string TsLockFolderPath() { return TsMachinePath("/run/lock"); }
