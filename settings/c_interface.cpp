// The C interface: each function calls the C++ operation of its kind and
// keeps every exception inside, since none may cross into a C caller.
#include "TolvarSettings.h"
#include "TolvarSettingsC.h"
#include "c_boundary.h"

namespace {
// A plain cast without a range check: a number outside the catalogue goes through unchanged, and
// the called operation has to answer for it.
TOLVAR_SETTING Id(int nSetting) { return static_cast<TOLVAR_SETTING>(nSetting); }
}  // namespace

extern "C" {

// The handle is cleared before the allocation, so a caller that overlooks the error finds null and
// not an old pointer when the allocation or the constructor throws. On success the caller owns the
// object and gives it back through TolvarSettingsClose.
TOLVAR_LONG TOLVAR_CALL TolvarSettingsOpen(int nLocation, HTOLVARSETTINGS* phSettings) {
    if (!phSettings) return ERROR_INVALID_PARAMETER;
    *phSettings = nullptr;
    return TsGuarded([&] {
        *phSettings = new TOLVAR_SETTINGS_OBJECT(static_cast<IT_SETTING_LOC>(nLocation));
        return ERROR_SUCCESS;
    });
}

// Deleting null does nothing, so a handle left null by a failed open may be closed too. A handle
// may be closed only once.
void TOLVAR_CALL TolvarSettingsClose(HTOLVARSETTINGS hSettings) { delete hSettings; }

TOLVAR_LONG TOLVAR_CALL TolvarGetFlagSetting(HTOLVARSETTINGS hSettings, int nSetting, int* pbValue) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return s.GetSetting(Id(nSetting), pbValue); });
}

TOLVAR_LONG TOLVAR_CALL TolvarSetFlagSetting(HTOLVARSETTINGS hSettings, int nSetting, int bValue) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return s.SetSetting(Id(nSetting), bValue); });
}

TOLVAR_LONG TOLVAR_CALL TolvarGetNumberSetting(HTOLVARSETTINGS hSettings, int nSetting, TOLVAR_DWORD* pdwValue) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) {
        // Tested here because GetSetting is given the local variable below and so would never see
        // the caller's null.
        if (!pdwValue) return ERROR_INVALID_PARAMETER;
        // unsigned long is 64 bits wide on 64-bit Linux; the value is 32.
        unsigned long value = 0;
        long result = s.GetSetting(Id(nSetting), &value);
        // Written on success only, so a failed read leaves the caller's number as it was.
        if (result == ERROR_SUCCESS) *pdwValue = static_cast<TOLVAR_DWORD>(value);
        return result;
    });
}

TOLVAR_LONG TOLVAR_CALL TolvarSetNumberSetting(HTOLVARSETTINGS hSettings, int nSetting, TOLVAR_DWORD dwValue) {
    // The cast picks the unsigned long overload of SetSetting; widening a 32-bit value loses
    // nothing.
    return TsGuardedOn(
        hSettings, [&](CTolvarSettings& s) { return s.SetSetting(Id(nSetting), static_cast<unsigned long>(dwValue)); });
}

TOLVAR_LONG TOLVAR_CALL TolvarGetTextSetting(HTOLVARSETTINGS hSettings, int nSetting, char* szValue,
                                             TOLVAR_DWORD dwSize) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return s.GetSetting(Id(nSetting), szValue, dwSize); });
}

TOLVAR_LONG TOLVAR_CALL TolvarSetTextSetting(HTOLVARSETTINGS hSettings, int nSetting, const char* szValue) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return s.SetSetting(Id(nSetting), szValue); });
}

TOLVAR_LONG TOLVAR_CALL TolvarGetBinarySetting(HTOLVARSETTINGS hSettings, int nSetting, unsigned char* pData,
                                               TOLVAR_DWORD dwLength) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return s.GetSetting(Id(nSetting), pData, dwLength); });
}

TOLVAR_LONG TOLVAR_CALL TolvarSetBinarySetting(HTOLVARSETTINGS hSettings, int nSetting, const unsigned char* pData,
                                               TOLVAR_DWORD dwLength) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return s.SetSetting(Id(nSetting), pData, dwLength); });
}

TOLVAR_BOOL TOLVAR_CALL TolvarIsSupported(HTOLVARSETTINGS hSettings, int nSetting) {
    // The answer is a truth value with no room for an error code, so a null handle reads as
    // unsupported. IsSupported refuses adapter settings only, so an identifier outside the
    // catalogue answers TRUE.
    if (!hSettings) return FALSE;
    return hSettings->settings.IsSupported(Id(nSetting));
}

}  // extern "C"
