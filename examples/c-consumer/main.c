/* Reads one flag through the C interface, as a program in C (or of another
   compiler) does. */
#include <TolvarSettingsC.h>
#include <stdio.h>

int main(void) {
    HTOLVARSETTINGS settings;
    int hidden = 0;
    LONG result = TolvarSettingsOpen(IT_SETTING_LOC_DEFAULT, &settings);
    if (result == ERROR_SUCCESS) {
        result = TolvarGetFlagSetting(settings, SETTING_HIDE_TRAY_ICON, &hidden);
        TolvarSettingsClose(settings);
    }
    if (result != ERROR_SUCCESS) {
        printf("HideTrayIcon: error %ld\n", (long)result);
        return 1;
    }
    printf("HideTrayIcon = %d\n", hidden);
    return 0;
}
