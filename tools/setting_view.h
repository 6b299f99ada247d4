// The settings as the library describes them (TolvarDescribe.h), read once
// into the form the tool's commands use: identifier, names, kind, store and
// value rule all come from the library's catalogue.
#ifndef TOLVAR_TOOLS_SETTING_VIEW_H
#define TOLVAR_TOOLS_SETTING_VIEW_H

#include <stddef.h>

#include "TolvarDescribe.h"
#include "TolvarSettingIds.h"

struct TsSetting {
    TOLVAR_SETTING id;
    const char* enumerator;  // "SETTING_HIDE_TRAY_ICON"
    const char* section;     // null for the registry settings
    const char* key;         // INI key, or the registry value name
    SETTING_TYPE kind;
    int store;        // TOLVAR_STORE_*
    DWORD minimum;    // flags and numbers: the lowest value a write takes
    DWORD maximum;    // flags and numbers: the highest
    DWORD maxLength;  // texts and binary values: the most bytes
    DWORD flags;      // TOLVAR_INFO_*
};

// Every catalogued setting in identifier order.
const TsSetting* TsSettings(size_t* count);
// The setting of an identifier, or null when it is not catalogued.
const TsSetting* TsFindSettingById(long id);

#endif
