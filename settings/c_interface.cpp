// The C interface: each function calls the C++ operation of its kind and
// keeps every exception inside, since none may cross into a C caller.
#include <new>

#include "TolvarSettings.h"
#include "TolvarSettingsC.h"

struct TOLVAR_SETTINGS_OBJECT {
    explicit TOLVAR_SETTINGS_OBJECT(IT_SETTING_LOC location) : settings(location) {}
    CTolvarSettings settings;
};

namespace {
// The operations raise nothing but a failure to allocate.
template <typename Operation>
LONG Guarded(HTOLVARSETTINGS handle, Operation operation) {
    if (!handle) return ERROR_INVALID_PARAMETER;
    try {
        return static_cast<LONG>(operation(handle->settings));
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

TOLVAR_SETTING Id(int nSetting) { return static_cast<TOLVAR_SETTING>(nSetting); }
}  // namespace

extern "C" {

LONG TOLVAR_CALL TolvarSettingsOpen(int nLocation, HTOLVARSETTINGS* phSettings) {
    if (!phSettings) return ERROR_INVALID_PARAMETER;
    *phSettings = nullptr;
    try {
        *phSettings = new TOLVAR_SETTINGS_OBJECT(static_cast<IT_SETTING_LOC>(nLocation));
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

void TOLVAR_CALL TolvarSettingsClose(HTOLVARSETTINGS hSettings) { delete hSettings; }

LONG TOLVAR_CALL TolvarGetFlagSetting(HTOLVARSETTINGS hSettings, int nSetting, int* pbValue) {
    return Guarded(hSettings, [&](CTolvarSettings& s) { return s.GetSetting(Id(nSetting), pbValue); });
}

LONG TOLVAR_CALL TolvarSetFlagSetting(HTOLVARSETTINGS hSettings, int nSetting, int bValue) {
    return Guarded(hSettings, [&](CTolvarSettings& s) { return s.SetSetting(Id(nSetting), bValue); });
}

LONG TOLVAR_CALL TolvarGetNumberSetting(HTOLVARSETTINGS hSettings, int nSetting, DWORD* pdwValue) {
    return Guarded(hSettings, [&](CTolvarSettings& s) {
        if (!pdwValue) return ERROR_INVALID_PARAMETER;
        // unsigned long is 64 bits wide on 64-bit Linux; the value is 32.
        unsigned long value = 0;
        long result = s.GetSetting(Id(nSetting), &value);
        if (result == ERROR_SUCCESS) *pdwValue = static_cast<DWORD>(value);
        return result;
    });
}

LONG TOLVAR_CALL TolvarSetNumberSetting(HTOLVARSETTINGS hSettings, int nSetting, DWORD dwValue) {
    return Guarded(hSettings,
                   [&](CTolvarSettings& s) { return s.SetSetting(Id(nSetting), static_cast<unsigned long>(dwValue)); });
}

LONG TOLVAR_CALL TolvarGetTextSetting(HTOLVARSETTINGS hSettings, int nSetting, char* szValue, DWORD dwSize) {
    return Guarded(hSettings, [&](CTolvarSettings& s) { return s.GetSetting(Id(nSetting), szValue, dwSize); });
}

LONG TOLVAR_CALL TolvarSetTextSetting(HTOLVARSETTINGS hSettings, int nSetting, const char* szValue) {
    return Guarded(hSettings, [&](CTolvarSettings& s) { return s.SetSetting(Id(nSetting), szValue); });
}

LONG TOLVAR_CALL TolvarGetBinarySetting(HTOLVARSETTINGS hSettings, int nSetting, unsigned char* pData, DWORD dwLength) {
    return Guarded(hSettings, [&](CTolvarSettings& s) { return s.GetSetting(Id(nSetting), pData, dwLength); });
}

LONG TOLVAR_CALL TolvarSetBinarySetting(HTOLVARSETTINGS hSettings, int nSetting, const unsigned char* pData,
                                        DWORD dwLength) {
    return Guarded(hSettings, [&](CTolvarSettings& s) { return s.SetSetting(Id(nSetting), pData, dwLength); });
}

BOOL TOLVAR_CALL TolvarIsSupported(HTOLVARSETTINGS hSettings, int nSetting) {
    if (!hSettings) return FALSE;
    return hSettings->settings.IsSupported(Id(nSetting));
}

}  // extern "C"
