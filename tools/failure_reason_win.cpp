#include <windows.h>

#include <string>

#include "failure_reason.h"
#include "files.h"
#include "values.h"

namespace {
std::string Described(DWORD code) { return TsSystemErrorText(code); }
}  // namespace

void TsClearSystemReason() { SetLastError(0); }

std::string TsSystemReason() {
    const DWORD code = GetLastError();
    if (code == 0) return "the system gave no reason";
    return Described(code);
}

std::string TsRegistryReason(long code) { return "HKEY_LOCAL_MACHINE: " + Described(static_cast<DWORD>(code)); }

std::string TsRegistryLocation() { return "the registry"; }

std::string TsFolderMapLocation() { return "HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless\\Folders"; }
