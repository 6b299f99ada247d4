// Flag and number settings. Each operation finds its store, section and key
// with the routing step, and does its file work
// under one hold of the settings lock; a write posts its broadcast only after
// giving the hold back and making sure its store is on disk.
#include <stdio.h>

#include "TolvarSettings.h"
#include "profile.h"
#include "settings_lock.h"
#include "store_route.h"
#include "upkeep/upkeep_access.h"
#include "width.h"

namespace {
const DWORD kMissingValue = TOLVAR_MISSING_NUMBER;  // default of every setting read
const int kMissing = static_cast<int>(kMissingValue);

bool IsFlag(DWORD v) { return v == 0 || v == 1; }
}  // namespace

void CTolvarSettings::PostChange(DWORD wParam, DWORD lParam) {
    if (m_ItSettingLoc != IT_SETTING_LOC_IT_ADMIN) TsPostSettingChanged(wParam, lParam);
}

void CTolvarSettings::PostChangeAnywhere(DWORD wParam, DWORD lParam) { TsPostSettingChanged(wParam, lParam); }

BOOL CTolvarSettings::ProvideUserSettings() {
    if (m_UserSettings.SettingsExist()) return TRUE;
    CopyUserSettings(TRUE);
    return m_UserSettings.SettingsExist();
}

long CTolvarSettings::GetSetting(TOLVAR_SETTING setting, int* pbValue) {
    if (!pbValue) return ERROR_INVALID_PARAMETER;
    CSettingsLock lock;
    TsRoute route;
    const long routed = TsStorePathsAccess::Route(*this, setting, TS_OP_GET_FLAG, &route);
    if (routed != ERROR_SUCCESS) return routed;
    DWORD v = TsStorePathsAccess::ReadNumber(*this, route, kMissing);
    if (!IsFlag(v) && route.repair == TS_REPAIR_USER) {
        v = TsUpkeepAccess::RepairUserFlag(*this, route.section, route.key, route.file);
    }
    if (!IsFlag(v)) return route.unreadable;
    *pbValue = static_cast<int>(v);
    return ERROR_SUCCESS;
}

long CTolvarSettings::SetSetting(TOLVAR_SETTING setting, int bValue) {
    TsWriteDurability durability;
    CSettingsLock lock;
    TsRoute route;
    long result = TsStorePathsAccess::Route(*this, setting, TS_OP_SET_FLAG, &route);
    if (result == ERROR_SUCCESS) result = TsStorePathsAccess::Write(*this, route, bValue ? "1" : "0", &durability);
    lock.Unlock();
    result = durability.Settle(route, result);
    if (result == ERROR_SUCCESS) PostChange(static_cast<DWORD>(setting), static_cast<DWORD>(bValue));
    return result;
}

long CTolvarSettings::GetSetting(TOLVAR_SETTING setting, unsigned long* pdwValue) {
    if (!pdwValue) return ERROR_INVALID_PARAMETER;
    CSettingsLock lock;
    TsRoute route;
    const long routed = TsStorePathsAccess::Route(*this, setting, TS_OP_GET_NUMBER, &route);
    if (routed != ERROR_SUCCESS) return routed;
    const DWORD v = TsStorePathsAccess::ReadNumber(*this, route, kMissing);
    if (v == kMissingValue && route.unreadable != ERROR_SUCCESS) return route.unreadable;
    *pdwValue = v;
    return ERROR_SUCCESS;
}

long CTolvarSettings::SetSetting(TOLVAR_SETTING setting, unsigned long dwValue) {
    if (!IsDwordSettingValid(setting, dwValue)) return ERROR_INVALID_PARAMETER;
    // Stored as the signed decimal text of the 32 bits: 4294967294 is "-2".
    char szText[16];
    snprintf(szText, sizeof szText, "%d", static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(dwValue))));
    TsWriteDurability durability;
    CSettingsLock lock;
    TsRoute route;
    long result = TsStorePathsAccess::Route(*this, setting, TS_OP_SET_NUMBER, &route);
    if (result == ERROR_SUCCESS) result = TsStorePathsAccess::Write(*this, route, szText, &durability);
    lock.Unlock();
    result = durability.Settle(route, result);
    if (result == ERROR_SUCCESS) PostChange(static_cast<DWORD>(setting), static_cast<DWORD>(dwValue));
    return result;
}

BOOL CTolvarSettings::IsDwordSettingValid(TOLVAR_SETTING setting, unsigned long dwValue) {
    // A number is 32 bits on every target; wider values are never cut.
    if (!TsFitsIn32Bits(dwValue)) return FALSE;
    if (dwValue == TOLVAR_MISSING_NUMBER) return FALSE;
    // Only a catalogued number has a range; the route refuses the others.
    const TsCatalogueEntry* entry = TsCatalogueFind(static_cast<long>(setting));
    if (!entry || entry->kind != SETTING_TYPE_DWORD) return TRUE;
    return dwValue >= entry->rule.minimum && dwValue <= entry->rule.maximum ? TRUE : FALSE;
}
