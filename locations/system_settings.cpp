#include "locations/system_settings.h"

#include <stddef.h>

#include "registry.h"

namespace {
bool IsSeparator(char c) {
#if defined(_WIN32)
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// True when text[from..] holds a character that is no separator.
bool NamesSomething(const char* text, size_t from) {
    for (size_t i = from; text[i] != '\0'; ++i) {
        if (!IsSeparator(text[i])) return true;
    }
    return false;
}
}  // namespace

BOOL TsIsInstallationFolder(const char* folder) {
    if (folder == nullptr) return FALSE;
#if defined(_WIN32)
    const char c = folder[0];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && folder[1] == ':' && IsSeparator(folder[2])) return NamesSomething(folder, 3) ? TRUE : FALSE;
    if (IsSeparator(folder[0]) && IsSeparator(folder[1])) {
        // \\server\share is the root of the share: a folder below it is needed.
        size_t i = 2;
        int pieces = 0;
        while (folder[i] != '\0' && pieces < 2) {
            while (IsSeparator(folder[i])) ++i;
            if (folder[i] == '\0') break;
            while (folder[i] != '\0' && !IsSeparator(folder[i])) ++i;
            ++pieces;
        }
        return pieces == 2 && NamesSomething(folder, i) ? TRUE : FALSE;
    }
    return FALSE;
#else
    return IsSeparator(folder[0]) && NamesSomething(folder, 1) ? TRUE : FALSE;
#endif
}

const char* TsSystemTextValueName(long id) {
    switch (id) {
        case 0:
            return "InstallDir";
        case 1:
            return "BinDir";
        case 5:
            return "RfToggleApp";
        case 6:
            return "RfToggleMsg";
        default:
            return nullptr;
    }
}

BOOL TsReadSystemText(long id, char* buffer, unsigned long size) {
    const char* valueName = TsSystemTextValueName(id);
    if (valueName == nullptr) return FALSE;
    CRegApi reg;
    if (reg.OpenKey(HKEY_LOCAL_MACHINE, TS_KEY_SUITE, KEY_ALL_ACCESS) != 0) return FALSE;
    // The registry layer may change its copy of the size; the caller's stays.
    unsigned long capacity = size;
    long result = reg.QueryValue(valueName, buffer, capacity);
    reg.CloseKey();
    return result == 0 ? TRUE : FALSE;
}
