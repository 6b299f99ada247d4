#include <windows.h>

#include <string>

#include "failure_reason.h"
#include "values.h"

namespace {
std::string Described(DWORD code) {
    char buffer[512] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                             sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) return "system error " + std::to_string(code);
    return TsLowerFirstLetter(text);
}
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
