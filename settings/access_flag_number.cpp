// Flag and number settings. Each operation finds its store, section and key
// with the routing step. A write does its file work under one hold of the
// settings lock and posts its broadcast only after giving the hold back and
// making sure its store is on disk; a read takes the hold as TsReadHold
// decides (store_route.h).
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

namespace {
long FlagAnswer(const TsRoute& route, DWORD v, int* pbValue) {
    if (!IsFlag(v)) return route.unreadable;
    *pbValue = static_cast<int>(v);
    return ERROR_SUCCESS;
}

long NumberAnswer(const TsRoute& route, DWORD v, unsigned long* pdwValue) {
    if (v == kMissingValue && route.unreadable != ERROR_SUCCESS) return route.unreadable;
    *pdwValue = v;
    return ERROR_SUCCESS;
}
}  // namespace

long CTolvarSettings::GetSetting(TOLVAR_SETTING setting, int* pbValue) {
    if (!pbValue) return ERROR_INVALID_PARAMETER;
    TsReadHold hold;
    TsRoute route;
    const long routed = TsStorePathsAccess::Route(*this, setting, TS_OP_GET_FLAG, &route);
    if (routed != ERROR_SUCCESS) return routed;
    DWORD v;
    if (!hold.Held()) {
        v = TsStorePathsAccess::PeekNumber(route, kMissing);
        if (!hold.LockToRepair(route, IsFlag(v))) return FlagAnswer(route, v, pbValue);
    }
    v = TsStorePathsAccess::ReadNumber(*this, route, kMissing);
    if (!IsFlag(v) && route.repair == TS_REPAIR_USER) {
        v = TsUpkeepAccess::RepairUserFlag(*this, route.section, route.key, route.file);
    }
    return FlagAnswer(route, v, pbValue);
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
    TsReadHold hold;
    TsRoute route;
    const long routed = TsStorePathsAccess::Route(*this, setting, TS_OP_GET_NUMBER, &route);
    if (routed != ERROR_SUCCESS) return routed;
    if (!hold.Held()) {
        const DWORD v = TsStorePathsAccess::PeekNumber(route, kMissing);
        if (!hold.LockToRepair(route, v != kMissingValue)) return NumberAnswer(route, v, pdwValue);
    }
    return NumberAnswer(route, TsStorePathsAccess::ReadNumber(*this, route, kMissing), pdwValue);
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
