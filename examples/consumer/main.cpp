// Reads one flag the way every program of the suite does.
#include <TolvarSettings.h>

#include <cstdio>

int main() {
    CTolvarSettings settings;
    int hidden = 0;
    long result = settings.GetSetting(SETTING_HIDE_TRAY_ICON, &hidden);
    if (result != ERROR_SUCCESS) {
        std::printf("HideTrayIcon: error %ld\n", result);
        return 1;
    }
    std::printf("HideTrayIcon = %d\n", hidden);
    return 0;
}
