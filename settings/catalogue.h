// The setting catalogue as data: identifier, enumerator name, section, key,
// kind, store and value rule of every catalogued setting. Pure data, no state: the
// command-line tool compiles it in beside the library.
#ifndef TOLVAR_SETTINGS_CATALOGUE_H
#define TOLVAR_SETTINGS_CATALOGUE_H

#include <stddef.h>

#include "TolvarSettings.h"

enum TsStore { TS_STORE_SYSTEM, TS_STORE_USER, TS_STORE_IT, TS_STORE_ADAPTER, TS_STORE_IT_TOOL };

// What a write of the setting accepts. Numbers: minimum to maximum, compared
// unsigned; flags 0 to 1. Texts: at most maxLength bytes; binary values at
// most maxLength bytes. The system settings accept nothing.
struct TsValueRule {
    DWORD minimum;
    DWORD maximum;
    DWORD maxLength;
};

struct TsCatalogueEntry {
    TOLVAR_SETTING id;
    const char* enumerator;  // "SETTING_HIDE_TRAY_ICON"
    const char* section;     // null for the registry settings
    const char* key;         // INI key, or the registry value name
    SETTING_TYPE kind;
    TsStore store;
    TsValueRule rule;
};

// All 76 entries in identifier order.
const TsCatalogueEntry* TsCatalogueEntries(size_t* count);
// The entry of an identifier, or null when it is not catalogued.
const TsCatalogueEntry* TsCatalogueFind(long id);

#endif
