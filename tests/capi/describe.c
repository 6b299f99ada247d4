/* The describing interface from C: a program finds a setting by name, learns
 * its rule, default and origin, changes and resets it, and dumps and loads a
 * store, with nothing copied from the library but the header. */
#include "describe.h"

#include <stdio.h>
#include <string.h>

#include "TolvarDescribe.h"

/* Two runs drive the describing interface, each a straight line of steps that stops at the first
   wrong answer. The macros compare one result, let Fail put the step into the report, and jump to
   done, where the settings handle is closed. Steps build on the store state left by earlier ones,
   so their order matters: the first run asks for an origin before it reads a value, and the second
   copies the user's file before it changes the store. */
static int Fail(char* report, size_t size, const char* step, const char* got, const char* expected) {
    snprintf(report, size, "%s: got \"%s\", expected \"%s\"", step, got, expected);
    return 1;
}

/* Needs result, report, size and a done label in the function that uses it. The call runs once,
   into got_, so it may have side effects. Both numbers are turned into text because Fail takes
   strings; 32 bytes hold even a 64-bit long with its sign. */
#define EXPECT_CODE(step, call, expected)                                                    \
    do {                                                                                     \
        long got_ = (long)(call);                                                            \
        if (got_ != (long)(expected)) {                                                      \
            char g_[32], e_[32];                                                             \
            snprintf(g_, sizeof g_, "%ld", got_);                                            \
            snprintf(e_, sizeof e_, "%ld", (long)(expected));                                \
            result = Fail(report, size, step, g_, e_);                                       \
            goto done;                                                                       \
        }                                                                                    \
    } while (0)

/* Evaluates got a second time on a mismatch, so pass a plain expression. Neither side may be NULL,
   since strcmp reads both. */
#define EXPECT_TEXT(step, got, expected)                                                     \
    do {                                                                                     \
        if (strcmp((got), (expected)) != 0) {                                                \
            result = Fail(report, size, step, (got), (expected));                            \
            goto done;                                                                       \
        }                                                                                    \
    } while (0)

int TsCDescribeRun(char* report, size_t size) {
    /* The steps before the open can already jump to done, so the handle must be NULL by then for
       the close. */
    HTOLVARSETTINGS settings = NULL;
    TOLVAR_SETTING_INFO info;
    TOLVAR_SETTING_ORIGIN origin;
    TOLVAR_STORE_VALUE reset;
    char text[TOLVAR_VALUE_TEXT_SIZE];
    char why[256];
    int id = 0;
    int source = -1;
    int result = 0;

    report[0] = '\0';
    EXPECT_CODE("version", TolvarGetVersion(), TOLVAR_SETTINGS_VERSION);
    EXPECT_TEXT("version text", TolvarGetVersionString(), TOLVAR_SETTINGS_VERSION_STRING);
    /* Has to change whenever a setting is added to or removed from the library. */
    EXPECT_CODE("count", TolvarGetSettingCount(), 76);
    EXPECT_CODE("open", TolvarSettingsOpen(IT_SETTING_LOC_DEFAULT, &settings), ERROR_SUCCESS);

    /* By key, by enumerator with and without its prefix, by number. */
    EXPECT_CODE("find key", TolvarFindSetting("interval", &id), ERROR_SUCCESS);
    EXPECT_CODE("found key", id, SETTING_INTERVAL);
    id = 0;
    EXPECT_CODE("find enumerator", TolvarFindSetting("SETTING_HIDE_TRAY_ICON", &id), ERROR_SUCCESS);
    EXPECT_CODE("found enumerator", id, SETTING_HIDE_TRAY_ICON);
    EXPECT_CODE("find short", TolvarFindSetting("hide_tray_icon", &id), ERROR_SUCCESS);
    /* Digits are taken as the setting's number: 600 gives SETTING_SELECTED_ADAPTER. */
    EXPECT_CODE("find number", TolvarFindSetting("600", &id), ERROR_SUCCESS);
    EXPECT_CODE("found number", id, SETTING_SELECTED_ADAPTER);
    EXPECT_CODE("find unknown", TolvarFindSetting("HideTrayIcn", &id), ERROR_NOT_FOUND);
    EXPECT_CODE("find 216", TolvarFindSetting("216", &id), ERROR_NOT_FOUND);
    /* Both failed finds above must leave id as the last successful one set it. */
    EXPECT_CODE("kept", id, SETTING_SELECTED_ADAPTER);

    memset(&info, 0, sizeof info);
    /* The size must be set before the call: a value that is too small, such as the 4 tried below,
       is refused. */
    info.cbSize = sizeof info;
    EXPECT_CODE("describe", TolvarDescribeSetting(SETTING_INTERVAL, &info), ERROR_SUCCESS);
    EXPECT_TEXT("name", info.szName, "SETTING_INTERVAL");
    EXPECT_TEXT("section", info.szSection, "ZcfgSvc");
    EXPECT_TEXT("key", info.szKey, "Interval");
    EXPECT_TEXT("kind", TolvarGetKindName(info.nKind), "number");
    EXPECT_TEXT("store", TolvarGetStoreName(info.nStore), "user");
    EXPECT_CODE("minimum", info.dwMinimum, 10000);
    EXPECT_CODE("maximum", info.dwMaximum, 2147483647UL);
    EXPECT_TEXT("built-in", info.szDefault, "30000");
    /* The comma expression sets the size just before the call; its outer parentheses keep the
       macro from seeing an extra argument. */
    EXPECT_CODE("small cbSize", (info.cbSize = 4, TolvarDescribeSetting(SETTING_INTERVAL, &info)),
                ERROR_INVALID_PARAMETER);
    info.cbSize = sizeof info;

    /* One below the minimum of 10000, so this tests the exact edge of the range. */
    EXPECT_CODE("check low", TolvarCheckValueText(SETTING_INTERVAL, "9999", why, sizeof why),
                ERROR_INVALID_PARAMETER);
    EXPECT_TEXT("why", why, "the value must be 10000 to 2147483647, not 9999");
    /* Hexadecimal text is accepted too: 0x9c40 is 40000, which is within the range. */
    EXPECT_CODE("check ok", TolvarCheckValueText(SETTING_INTERVAL, "0x9c40", why, sizeof why), ERROR_SUCCESS);
    /* The marker for a missing value is refused even for a text setting. NULL with size 0 is
       passed when the reason is not wanted. */
    EXPECT_CODE("check marker", TolvarCheckValueText(SETTING_IMPORT_PATH, TOLVAR_MISSING_TEXT, NULL, 0),
                ERROR_INVALID_PARAMETER);
    EXPECT_CODE("check system", TolvarCheckValueText(SETTING_BIN_DIR, "x", NULL, 0), ERROR_INVALID_DATA);

    /* Nothing provisioned yet, no master file: a read would rebuild the
     * master from the built-in defaults. */
    memset(&origin, 0, sizeof origin);
    origin.cbSize = sizeof origin;
    /* Must come before the first value read. Asking for the origin does not provision the store,
       so the answer is still built-in. */
    EXPECT_CODE("origin before", TolvarGetSettingOrigin(settings, SETTING_INTERVAL, &origin), ERROR_SUCCESS);
    EXPECT_CODE("origin built-in", origin.nOrigin, TOLVAR_ORIGIN_BUILT_IN);
    EXPECT_CODE("value", TolvarGetValueText(settings, SETTING_INTERVAL, text, sizeof text), ERROR_SUCCESS);
    EXPECT_TEXT("value text", text, "30000");
    /* The value read in between has provisioned the store, so the origin is now the store although
       the value is the same 30000. */
    EXPECT_CODE("origin after", TolvarGetSettingOrigin(settings, SETTING_INTERVAL, &origin), ERROR_SUCCESS);
    EXPECT_CODE("origin store", origin.nOrigin, TOLVAR_ORIGIN_STORE);
    EXPECT_TEXT("origin value", origin.szStored, "30000");
    EXPECT_CODE("default master",
                TolvarGetDefault(settings, SETTING_INTERVAL, TOLVAR_DEFAULT_MASTER, text, sizeof text, &source),
                ERROR_SUCCESS);
    EXPECT_CODE("source", source, TOLVAR_DEFAULT_MASTER);
    /* A missing default is reported as not found, even with no handle and no place for the source. */
    EXPECT_CODE("no default", TolvarGetDefault(NULL, SETTING_THROUGHPUT, TOLVAR_DEFAULT_BUILT_IN, text, sizeof text, NULL),
                ERROR_NOT_FOUND);

    EXPECT_CODE("writable", TolvarIsWritable(settings, SETTING_INTERVAL, why, sizeof why), ERROR_SUCCESS);
    EXPECT_CODE("system writable", TolvarIsWritable(settings, SETTING_BIN_DIR, why, sizeof why), ERROR_INVALID_DATA);

    /* 40000 differs from the default of 30000, so the first reset below has something to change;
       the second finds 30000 already there and reports unchanged. */
    EXPECT_CODE("set", TolvarSetValueText(settings, SETTING_INTERVAL, "40000"), ERROR_SUCCESS);
    EXPECT_CODE("set refused", TolvarSetValueText(settings, SETTING_INTERVAL, "99"), ERROR_INVALID_PARAMETER);
    EXPECT_CODE("reset", TolvarResetSetting(settings, SETTING_INTERVAL, &reset), ERROR_SUCCESS);
    EXPECT_TEXT("reset value", reset.szValue, "30000");
    EXPECT_CODE("reset outcome", reset.nOutcome, TOLVAR_OUTCOME_CHANGED);
    EXPECT_CODE("reset again", TolvarResetSetting(settings, SETTING_INTERVAL, &reset), ERROR_SUCCESS);
    EXPECT_CODE("reset unchanged", reset.nOutcome, TOLVAR_OUTCOME_UNCHANGED);
    /* A setting without a default cannot be reset, and the outcome may be left out with NULL. */
    EXPECT_CODE("reset no default", TolvarResetSetting(settings, SETTING_THROUGHPUT, NULL), ERROR_NOT_FOUND);

    EXPECT_TEXT("result name", TolvarGetResultName(87), "ERROR_INVALID_PARAMETER");
    EXPECT_TEXT("result name E_FAIL", TolvarGetResultName(E_FAIL), "E_FAIL");
    /* Compared by hand because the right answer is NULL, which EXPECT_TEXT cannot take. */
    if (TolvarGetResultName(12345) != NULL) {
        result = Fail(report, size, "unknown result name", TolvarGetResultName(12345), "(null)");
        goto done;
    }
done:
    TolvarSettingsClose(settings);
    return result;
}

/* A dump in its text form loaded back gives the store byte for byte; a text
 * with one bad value writes nothing. */
int TsCDumpLoadRun(char* report, size_t size, const char* userFile) {
    HTOLVARSETTINGS settings = NULL;
    /* Static storage keeps these large buffers off the stack, but two runs at the same time would
       share them. */
    static char dump[16384];
    static char before[16384];
    static char after[16384];
    static TOLVAR_STORE_VALUE values[TOLVAR_MAX_STORE_SETTINGS];
    char problems[1024];
    TOLVAR_DWORD needed = 0;
    TOLVAR_DWORD count = 0;
    FILE* f;
    size_t n;
    int result = 0;
    const char* bad = "[ZcfgSvc]\r\nInterval=40000\r\nAutoConnect=3\r\n";

    report[0] = '\0';
    EXPECT_CODE("open", TolvarSettingsOpen(IT_SETTING_LOC_DEFAULT, &settings), ERROR_SUCCESS);
    /* Tabs and spaces at both ends would be lost if the dump or the load trimmed the value. */
    EXPECT_CODE("text value", TolvarSetValueText(settings, SETTING_IMPORT_PATH, "\t padded \t"), ERROR_SUCCESS);
    EXPECT_CODE("dump", TolvarDumpStoreText(settings, TOLVAR_STORE_USER, dump, sizeof dump, &needed), ERROR_SUCCESS);
    /* Eight bytes are too few, yet needed still receives the full size. The buffer is only
       borrowed here; the file is read into it below. */
    EXPECT_CODE("dump small", TolvarDumpStoreText(settings, TOLVAR_STORE_USER, before, 8, &needed),
                ERROR_INSUFFICIENT_BUFFER);
    /* The size includes the terminating zero, hence the 1 added to strlen. */
    EXPECT_CODE("needed", needed, strlen(dump) + 1);
    f = fopen(userFile, "rb");
    /* One byte is held back for the terminating zero set below; a file that does not open counts
       as empty. */
    n = f ? fread(before, 1, sizeof before - 1, f) : 0;
    if (f) fclose(f);
    before[n] = '\0';

    /* This write and the next make the store differ from the dump, so the load has something to
       restore. */
    EXPECT_CODE("change", TolvarSetValueText(settings, SETTING_HIDE_ALERTS, "1"), ERROR_SUCCESS);
    EXPECT_CODE("change text", TolvarSetValueText(settings, SETTING_IMPORT_PATH, "other"), ERROR_SUCCESS);
    EXPECT_CODE("parse", TolvarParseStoreText(dump, (TOLVAR_DWORD)strlen(dump), values, TOLVAR_MAX_STORE_SETTINGS,
                                              &count, problems, sizeof problems),
                ERROR_SUCCESS);
    /* The user store accounts for 32 of the 76 settings, and the count is passed on to the load. */
    EXPECT_CODE("parsed", count, 32);
    EXPECT_CODE("load", TolvarLoadValues(settings, values, count, problems, sizeof problems), ERROR_SUCCESS);
    f = fopen(userFile, "rb");
    n = f ? fread(after, 1, sizeof after - 1, f) : 0;
    if (f) fclose(f);
    after[n] = '\0';
    EXPECT_TEXT("store after load", after, before);

    /* Interval=40000 is valid, but the one bad value makes the whole parse fail. The parse takes
       no settings handle. */
    EXPECT_CODE("bad parse", TolvarParseStoreText(bad, (TOLVAR_DWORD)strlen(bad), values, TOLVAR_MAX_STORE_SETTINGS,
                                                  &count, problems, sizeof problems),
                ERROR_INVALID_DATA);
    EXPECT_TEXT("problem", problems, "line 3: AutoConnect: the value must be 0 to 2, not 3\n");
done:
    TolvarSettingsClose(settings);
    return result;
}
