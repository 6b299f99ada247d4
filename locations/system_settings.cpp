/*
 * Turns a setting's number into a registry value name and reads that value as text, opening and
 * closing the key within each call.
 */
#include "locations/system_settings.h"

#include <stddef.h>

#include "files.h"
#include "registry.h"

// The null test comes first so that a null folder never reaches TsIsBelowRoot.
BOOL TsIsInstallationFolder(const char* folder) { return folder != nullptr && TsIsBelowRoot(folder) ? TRUE : FALSE; }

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
    // The result is kept until after the close, so the key is released on failure too.
    long result = reg.QueryValue(valueName, buffer, capacity);
    reg.CloseKey();
    return result == 0 ? TRUE : FALSE;
}
