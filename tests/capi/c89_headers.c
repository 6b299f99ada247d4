/* Compiled as C89 with -pedantic-errors, and once more after <X11/Xmd.h>
 * (its BOOL is an unsigned char): the public C headers must build in both.
 * Nothing runs; the build is the test. */
#if defined(TS_AFTER_XMD)
#include <X11/Xmd.h>
#endif
#include "TolvarDescribe.h"
#include "TolvarSettingsC.h"
#include "TolvarWatch.h"

/* The library's own types are what the declarations use, whatever BOOL is. */
typedef char TsDwordIs32Bits[sizeof(TOLVAR_DWORD) == 4 ? 1 : -1];
typedef char TsLongIs32Bits[sizeof(TOLVAR_LONG) == 4 ? 1 : -1];

int TsC89Describe(void);
int TsC89Describe(void) {
    TOLVAR_SETTING_INFO info;
    TOLVAR_DWORD value = 0;
    info.cbSize = sizeof info;
    if (TolvarDescribeSetting(SETTING_INTERVAL, &info) != ERROR_SUCCESS) return 1;
    return TolvarGetNumberSetting((HTOLVARSETTINGS)0, SETTING_INTERVAL, &value) == ERROR_INVALID_PARAMETER ? 0 : 1;
}
