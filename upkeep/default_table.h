// The built-in default contents of the per-user store (written into the
// master file) and of the IT-policy store, as plain data: the library's
// repairs write them, and administration tools show and restore them.
#ifndef TOLVAR_UPKEEP_DEFAULT_TABLE_H
#define TOLVAR_UPKEEP_DEFAULT_TABLE_H

#include <stddef.h>

struct TsDefaultRow {
    const char* section;
    const char* key;
    // The stored text; null where it is decided when applied (the IT-policy
    // "CCXv4FeaturesEnabled" follows the CCX feature flag).
    const char* value;
};

// The row's stored text as it is decided now: the table's text, or for the
// CCX row "1" or "0" by the machine's CCX feature flag.
const char* TsDefaultTextNow(const TsDefaultRow& row);

// Every per-user setting once, in the order the master file is written.
const TsDefaultRow* TsUserDefaultRows(size_t* count);
// Every IT-policy setting but SsoCiscoMode, which has no default, in the
// order they are applied.
const TsDefaultRow* TsItDefaultRows(size_t* count);

#endif
