/* Built by clang in MSVC mode and linked by lld-link against the import
 * library made from TolvarSettings.def, the way an MSVC program links the
 * DLL. No C run-time: the entry point's result is the exit status, 0 when
 * every call answered as the C interface promises. */
#include "TolvarSettingsC.h"

int __cdecl TsMsvcEntry(void) {
    HTOLVARSETTINGS settings = 0;
    int flag = 7;
    int failed = 0;
    if (TolvarSettingsOpen(IT_SETTING_LOC_DEFAULT, &settings) != ERROR_SUCCESS || !settings) return 1;
    if (TolvarIsSupported(settings, SETTING_HIDE_TRAY_ICON) != TRUE) failed = 2;
    if (TolvarIsSupported(settings, SETTING_THROUGHPUT) != FALSE) failed = 3;
    if (TolvarGetFlagSetting(0, SETTING_HIDE_TRAY_ICON, &flag) != ERROR_INVALID_PARAMETER || flag != 7) failed = 4;
    if (TolvarSetTextSetting(settings, SETTING_BIN_DIR, "") != ERROR_INVALID_DATA) failed = 5;
    TolvarSettingsClose(settings);
    return failed;
}
