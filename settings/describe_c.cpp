// The describing interface's C functions on a handle: each passes the
// handle's object to the C++ operation of the same name through the C
// boundary's one guard (c_boundary.h), so a null handle answers 87 and no
// exception reaches a C caller.
#include "c_boundary.h"
#include "describe_internal.h"

extern "C" {

// The first argument picks the overload: inside the lambda `s` is a CTolvarSettings&, so the call
// goes to the C++ operation and not back into this function. Passing hSettings there instead would
// recurse. The two can share a name because only this one has C linkage, which allows a single
// function per name.
TOLVAR_LONG TOLVAR_CALL TolvarGetStorePath(HTOLVARSETTINGS hSettings, int nStore, char* szPath, TOLVAR_DWORD dwSize) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return TolvarGetStorePath(s, nStore, szPath, dwSize); });
}

// The one function here that accepts a null handle, and only when nWhich is
// TOLVAR_DEFAULT_BUILT_IN. A null handle with any other nWhich gets ERROR_INVALID_PARAMETER (87),
// the same answer the other functions give.
TOLVAR_LONG TOLVAR_CALL TolvarGetDefault(HTOLVARSETTINGS hSettings, int nSetting, int nWhich, char* szValue,
                                         TOLVAR_DWORD dwSize, int* pnSource) {
    // Without an object only the built-in table can answer.
    if (!hSettings && nWhich != TOLVAR_DEFAULT_BUILT_IN) return ERROR_INVALID_PARAMETER;
    // TsGuarded takes no handle. TsGuardedOn would turn a null one away before the built-in table
    // could be asked.
    return TsGuarded([&] {
        // The object goes as a pointer because a reference could not stand for "no object". The
        // handle must be tested before its member's address is taken, so that a null handle
        // becomes nullptr and is never dereferenced.
        return TsDefaultText(hSettings ? &hSettings->settings : nullptr, nSetting, nWhich, szValue, dwSize, pnSource);
    });
}

TOLVAR_LONG TOLVAR_CALL TolvarGetSettingOrigin(HTOLVARSETTINGS hSettings, int nSetting,
                                               TOLVAR_SETTING_ORIGIN* pOrigin) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return TolvarGetSettingOrigin(s, nSetting, pOrigin); });
}

TOLVAR_LONG TOLVAR_CALL TolvarIsWritable(HTOLVARSETTINGS hSettings, int nSetting, char* szWhy, TOLVAR_DWORD dwWhySize) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return TolvarIsWritable(s, nSetting, szWhy, dwWhySize); });
}

TOLVAR_LONG TOLVAR_CALL TolvarGetValueText(HTOLVARSETTINGS hSettings, int nSetting, char* szValue,
                                           TOLVAR_DWORD dwSize) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return TolvarGetValueText(s, nSetting, szValue, dwSize); });
}

// szValue is handed on as it came, with no check here, so whatever a null or malformed text leads
// to is decided by the C++ operation and returned unchanged.
TOLVAR_LONG TOLVAR_CALL TolvarSetValueText(HTOLVARSETTINGS hSettings, int nSetting, const char* szValue) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return TolvarSetValueText(s, nSetting, szValue); });
}

TOLVAR_LONG TOLVAR_CALL TolvarResetSetting(HTOLVARSETTINGS hSettings, int nSetting, TOLVAR_STORE_VALUE* pResult) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return TolvarResetSetting(s, nSetting, pResult); });
}

// pValues and dwCount describe one caller-owned array and must stay in step, since nothing here
// compares them.
TOLVAR_LONG TOLVAR_CALL TolvarResetStore(HTOLVARSETTINGS hSettings, int nStore, TOLVAR_STORE_VALUE* pValues,
                                         TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwWritten) {
    return TsGuardedOn(hSettings,
                       [&](CTolvarSettings& s) { return TolvarResetStore(s, nStore, pValues, dwCount, pdwWritten); });
}

TOLVAR_LONG TOLVAR_CALL TolvarDumpStore(HTOLVARSETTINGS hSettings, int nStore, TOLVAR_STORE_VALUE* pValues,
                                        TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwWritten) {
    return TsGuardedOn(hSettings,
                       [&](CTolvarSettings& s) { return TolvarDumpStore(s, nStore, pValues, dwCount, pdwWritten); });
}

TOLVAR_LONG TOLVAR_CALL TolvarDumpStoreText(HTOLVARSETTINGS hSettings, int nStore, char* szText, TOLVAR_DWORD dwSize,
                                            TOLVAR_DWORD* pdwNeeded) {
    return TsGuardedOn(hSettings,
                       [&](CTolvarSettings& s) { return TolvarDumpStoreText(s, nStore, szText, dwSize, pdwNeeded); });
}

// pValues is not const, so the operation is free to write into the caller's entries; they must be
// in writable memory.
TOLVAR_LONG TOLVAR_CALL TolvarLoadValues(HTOLVARSETTINGS hSettings, TOLVAR_STORE_VALUE* pValues, TOLVAR_DWORD dwCount,
                                         char* szProblems, TOLVAR_DWORD dwProblemsSize) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) {
        return TolvarLoadValues(s, pValues, dwCount, szProblems, dwProblemsSize);
    });
}

// The lambda captures the parameters by reference, so it is valid only while this call runs and
// must not be kept for later.
TOLVAR_LONG TOLVAR_CALL TolvarLoadFile(HTOLVARSETTINGS hSettings, const char* szPath, TOLVAR_STORE_VALUE* pValues,
                                       TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwCount, char* szProblems,
                                       TOLVAR_DWORD dwProblemsSize) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) {
        return TolvarLoadFile(s, szPath, pValues, dwCount, pdwCount, szProblems, dwProblemsSize);
    });
}

}  // extern "C"
