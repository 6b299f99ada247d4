/* A program of the suite written in C: it reaches the settings through the C
 * interface alone, as a program built with another compiler would. */
#include "consumer.h"

#include <stdio.h>
#include <string.h>

#include "TolvarSettingsC.h"
#include "TolvarWatch.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

/* Records the first step that went wrong. */
static int Fail(char* report, size_t size, const char* step, long got, long expected) {
    snprintf(report, size, "%s: answered %ld, expected %ld", step, got, expected);
    return 1;
}

/* Ends the run at the first step that went wrong; the handle is closed on
 * the way out. */
#define EXPECT_RESULT(step, call, expected)                                        \
    do {                                                                           \
        long got_ = (long)(call);                                                  \
        if (got_ != (long)(expected)) {                                            \
            result = Fail(report, size, step, got_, (long)(expected));             \
            goto done;                                                             \
        }                                                                          \
    } while (0)

int TsCConsumerRun(char* report, size_t size) {
    HTOLVARSETTINGS settings = NULL;
    int flag = 7;
    DWORD number = 0;
    char text[8];
    unsigned char bytes[3] = {0x00, 0xab, 0x10};
    unsigned char back[3] = {0, 0, 0};
    int result = 0;

    report[0] = '\0';
    EXPECT_RESULT("open", TolvarSettingsOpen(IT_SETTING_LOC_DEFAULT, &settings), ERROR_SUCCESS);
    /* The first read of a fresh installation provisions the per-user file. */
    EXPECT_RESULT("flag read", TolvarGetFlagSetting(settings, SETTING_HIDE_TRAY_ICON, &flag), ERROR_SUCCESS);
    EXPECT_RESULT("flag value", flag, 0);
    EXPECT_RESULT("flag write", TolvarSetFlagSetting(settings, SETTING_HIDE_TRAY_ICON, 5), ERROR_SUCCESS);
    EXPECT_RESULT("flag read back", TolvarGetFlagSetting(settings, SETTING_HIDE_TRAY_ICON, &flag), ERROR_SUCCESS);
    EXPECT_RESULT("flag value back", flag, 1);

    EXPECT_RESULT("number write", TolvarSetNumberSetting(settings, SETTING_INTERVAL, 30000), ERROR_SUCCESS);
    EXPECT_RESULT("number read", TolvarGetNumberSetting(settings, SETTING_INTERVAL, &number), ERROR_SUCCESS);
    EXPECT_RESULT("number value", number, 30000);
    EXPECT_RESULT("number out of range", TolvarSetNumberSetting(settings, SETTING_INTERVAL, 9999),
                  ERROR_INVALID_PARAMETER);
    EXPECT_RESULT("flag write of a number", TolvarSetFlagSetting(settings, SETTING_INTERVAL, 1),
                  ERROR_INVALID_PARAMETER);

    EXPECT_RESULT("text write", TolvarSetTextSetting(settings, SETTING_IMPORT_PATH, "C:\\Import"), ERROR_SUCCESS);
    /* Cut to the buffer, and still 0. */
    EXPECT_RESULT("text read", TolvarGetTextSetting(settings, SETTING_IMPORT_PATH, text, sizeof text), ERROR_SUCCESS);
    EXPECT_RESULT("text cut", strcmp(text, "C:\\Impo"), 0);
    EXPECT_RESULT("system text write", TolvarSetTextSetting(settings, SETTING_BIN_DIR, ""), ERROR_INVALID_DATA);

    EXPECT_RESULT("binary write", TolvarSetBinarySetting(settings, SETTING_SELECTED_ADAPTER, bytes, 3), ERROR_SUCCESS);
    EXPECT_RESULT("binary read", TolvarGetBinarySetting(settings, SETTING_SELECTED_ADAPTER, back, 3), ERROR_SUCCESS);
    EXPECT_RESULT("binary value", memcmp(back, bytes, 3), 0);

    EXPECT_RESULT("supported", TolvarIsSupported(settings, SETTING_HIDE_TRAY_ICON), TRUE);
    EXPECT_RESULT("no handle", TolvarGetFlagSetting(NULL, SETTING_HIDE_TRAY_ICON, &flag), ERROR_INVALID_PARAMETER);
    EXPECT_RESULT("no out-handle", TolvarSettingsOpen(IT_SETTING_LOC_DEFAULT, NULL), ERROR_INVALID_PARAMETER);

done:
    TolvarSettingsClose(settings);
    TolvarSettingsClose(NULL);
    return result;
}

/* What the watch callback saw. */
struct WatchSeen {
    int count;
    DWORD settings[8];
    DWORD values[8];
};

static void TOLVAR_CALL OnChange(DWORD dwSetting, DWORD dwValue, int nSource, void* pContext) {
    struct WatchSeen* seen = (struct WatchSeen*)pContext;
    /* The reset of the provisioning read may still be on its way. */
    if (dwSetting == SETTINGS_RESET_NOTIFY && nSource == TOLVAR_WATCH_FROM_BROADCAST) return;
    if (seen->count < 8) {
        seen->settings[seen->count] = dwSetting;
        seen->values[seen->count] = dwValue;
    }
    seen->count++;
}

/* Waits up to a tenth of a second for the descriptor. */
static int Ready(TOLVAR_WATCH_DESCRIPTOR descriptor) {
#if defined(_WIN32)
    return WaitForSingleObject(descriptor, 100) == WAIT_OBJECT_0;
#else
    struct pollfd p;
    p.fd = descriptor;
    p.events = POLLIN;
    p.revents = 0;
    return poll(&p, 1, 100) == 1;
#endif
}

int TsCWatchRun(char* report, size_t size) {
    HTOLVARWATCH watch = NULL;
    HTOLVARSETTINGS settings = NULL;
    struct WatchSeen seen;
    const int wanted[] = {SETTING_HIDE_ALERTS};
    int round;
    int result = 0;

    memset(&seen, 0, sizeof seen);
    report[0] = '\0';
    EXPECT_RESULT("settings open", TolvarSettingsOpen(IT_SETTING_LOC_DEFAULT, &settings), ERROR_SUCCESS);
    /* Provisions the per-user file before the watch, so its 999 is not seen. */
    EXPECT_RESULT("first read", TolvarGetFlagSetting(settings, SETTING_HIDE_ALERTS, &round), ERROR_SUCCESS);
    EXPECT_RESULT("watch open", TolvarWatchOpen(IT_SETTING_LOC_DEFAULT, &watch), ERROR_SUCCESS);
    EXPECT_RESULT("filter", TolvarWatchSetFilter(watch, wanted, 1), ERROR_SUCCESS);
    EXPECT_RESULT("watch start", TolvarWatchStart(watch, TOLVAR_WATCH_ON_DISPATCH, OnChange, &seen), ERROR_SUCCESS);
    EXPECT_RESULT("filtered-out write", TolvarSetFlagSetting(settings, SETTING_HIDE_TRAY_ICON, 1), ERROR_SUCCESS);
    EXPECT_RESULT("watched write", TolvarSetFlagSetting(settings, SETTING_HIDE_ALERTS, 3), ERROR_SUCCESS);
    /* The program's own loop: a minute at most. */
    for (round = 0; round < 600 && seen.count == 0; ++round) {
        if (Ready(TolvarWatchGetDescriptor(watch))) EXPECT_RESULT("dispatch", TolvarWatchDispatch(watch), TRUE);
    }
    EXPECT_RESULT("announcements", seen.count, 1);
    EXPECT_RESULT("setting", seen.settings[0], SETTING_HIDE_ALERTS);
    EXPECT_RESULT("value as written", seen.values[0], 3);
    TolvarWatchStop(watch);
    EXPECT_RESULT("dispatch after stop", TolvarWatchDispatch(watch), FALSE);

done:
    TolvarSettingsClose(settings);
    TolvarWatchClose(watch);
    return result;
}
