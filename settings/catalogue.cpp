// The catalogue lookups of the settings object: pure functions of the
// identifier, no lock, no file.
#include "catalogue.h"

#include <string.h>

#include "TolvarSettings.h"

namespace {
BOOL InStore(TOLVAR_SETTING setting, TsStore store) {
    const TsCatalogueEntry* entry = TsCatalogueFind(static_cast<long>(setting));
    return entry && entry->store == store ? TRUE : FALSE;
}
}  // namespace

// Fills both buffers for every sectioned identifier whatever kind was asked,
// but answers TRUE only for the catalogued kind; leaves them untouched for
// identifiers without a section.
BOOL CTolvarSettings::GetSectionAndName(TOLVAR_SETTING setting, char* szSection, char* szName, SETTING_TYPE type) {
    const TsCatalogueEntry* entry = TsCatalogueFind(static_cast<long>(setting));
    if (!entry || !entry->section) return FALSE;
    strcpy(szSection, entry->section);
    strcpy(szName, entry->key);
    return entry->kind == type ? TRUE : FALSE;
}

BOOL CTolvarSettings::IsSystemSetting(TOLVAR_SETTING setting) { return InStore(setting, TS_STORE_SYSTEM); }
BOOL CTolvarSettings::IsITSetting(TOLVAR_SETTING setting) { return InStore(setting, TS_STORE_IT); }
BOOL CTolvarSettings::IsAdSetting(TOLVAR_SETTING setting) { return InStore(setting, TS_STORE_ADAPTER); }
BOOL CTolvarSettings::IsToolSetting(TOLVAR_SETTING setting) { return InStore(setting, TS_STORE_IT_TOOL); }
BOOL CTolvarSettings::IsSupported(TOLVAR_SETTING setting) { return IsAdSetting(setting) ? FALSE : TRUE; }
