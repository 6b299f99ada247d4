// The C boundary: what a handle of the C interface holds, and the one guard
// that keeps every exception on the library's side of it.
#ifndef TOLVAR_SETTINGS_C_BOUNDARY_H
#define TOLVAR_SETTINGS_C_BOUNDARY_H

#include "TolvarSettings.h"
#include "TolvarSettingsC.h"

struct TOLVAR_SETTINGS_OBJECT {
    explicit TOLVAR_SETTINGS_OBJECT(IT_SETTING_LOC location) : settings(location) {}
    CTolvarSettings settings;
};

// The operation's result, or ERROR_NOT_ENOUGH_MEMORY when it throws: the
// library's operations raise nothing but a failure to allocate, and nothing
// may cross into a C caller.
template <typename Operation>
TOLVAR_LONG TsGuarded(Operation operation) {
    try {
        return static_cast<TOLVAR_LONG>(operation());
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// The same for an operation on a handle's object; 87 for a null handle.
template <typename Operation>
TOLVAR_LONG TsGuardedOn(HTOLVARSETTINGS handle, Operation operation) {
    if (!handle) return ERROR_INVALID_PARAMETER;
    return TsGuarded([&] { return operation(handle->settings); });
}

#endif
