/* A program of the suite on a machine where the installer ran: it finds the
   DLL on the PATH, reads a flag (which copies the installed master file to
   this user), watches for changes, changes the flag and receives the change.
   With "access" it prints the access list of the per-user folder map's key
   instead, and with "entry" this user's entry in that map.
     msi_client use | access | entry */
#include <windows.h>
/* after windows.h, whose types it uses */
#include <sddl.h>
#include <TolvarSettingsC.h>
#include <TolvarWatch.h>
#include <stdio.h>
#include <string.h>

static const char kMapKey[] = "Software\\Tolvar\\Wireless\\Folders";

struct Seen {
    int changes; /* announcements of HideTrayIcon */
    DWORD last;  /* the value the last one carried */
};

static void TOLVAR_CALL OnChange(DWORD setting, DWORD value, int source, void* context) {
    struct Seen* seen = (struct Seen*)context;
    (void)source;
    if (setting == SETTING_HIDE_TRAY_ICON) {
        seen->changes++;
        seen->last = value;
    }
}

static int Use(void) {
    HTOLVARSETTINGS settings;
    HTOLVARWATCH watch;
    struct Seen seen = {0, 0};
    const int wanted[] = {SETTING_HIDE_TRAY_ICON};
    int before = -1, after = -1, ok = 0;
    DWORD start;
    if (TolvarSettingsOpen(IT_SETTING_LOC_DEFAULT, &settings) != ERROR_SUCCESS) {
        puts("use: cannot open the settings");
        return 1;
    }
    if (TolvarWatchOpen(IT_SETTING_LOC_DEFAULT, &watch) != ERROR_SUCCESS) {
        puts("use: cannot open a watcher");
        TolvarSettingsClose(settings);
        return 1;
    }
    TolvarWatchSetFilter(watch, wanted, 1);
    if (TolvarWatchStart(watch, TOLVAR_WATCH_ON_DISPATCH, OnChange, &seen) != ERROR_SUCCESS) {
        printf("use: the watcher does not start: %s\n", TolvarWatchGetErrorText(watch));
    } else if (TolvarGetFlagSetting(settings, SETTING_HIDE_TRAY_ICON, &before) != ERROR_SUCCESS) {
        puts("use: HideTrayIcon cannot be read");
    } else if (TolvarSetFlagSetting(settings, SETTING_HIDE_TRAY_ICON, !before) != ERROR_SUCCESS) {
        puts("use: HideTrayIcon cannot be written");
    } else {
        /* The announcement is a posted message: wait for it, at most 20 s. */
        start = GetTickCount();
        while (seen.changes == 0 && GetTickCount() - start < 20000) {
            if (WaitForSingleObject(TolvarWatchGetDescriptor(watch), 500) == WAIT_OBJECT_0) TolvarWatchDispatch(watch);
        }
        TolvarGetFlagSetting(settings, SETTING_HIDE_TRAY_ICON, &after);
        printf("use: HideTrayIcon was %d, is %d; %d announcement(s), the last with %lu\n", before, after,
               seen.changes, (unsigned long)seen.last);
        ok = after == !before && seen.changes >= 1 && seen.last == (DWORD)!before;
    }
    TolvarWatchStop(watch);
    TolvarWatchClose(watch);
    TolvarSettingsClose(settings);
    return ok ? 0 : 1;
}

static int Access(void) {
    HKEY key;
    DWORD size = 0;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMapKey, 0, READ_CONTROL, &key);
    if (rc != ERROR_SUCCESS) {
        printf("absent (%ld)\n", (long)rc);
        return 1;
    }
    rc = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, NULL, &size);
    if (rc == ERROR_INSUFFICIENT_BUFFER && size > 0) {
        PSECURITY_DESCRIPTOR sd = (PSECURITY_DESCRIPTOR)LocalAlloc(LMEM_FIXED, size);
        char* text = NULL;
        rc = sd ? RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, sd, &size) : ERROR_NOT_ENOUGH_MEMORY;
        if (rc == ERROR_SUCCESS &&
            ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                                 NULL)) {
            puts(text);
            LocalFree(text);
        } else {
            printf("unreadable (%ld)\n", (long)rc);
            rc = 1;
        }
        if (sd) LocalFree(sd);
    } else {
        printf("unreadable (%ld)\n", (long)rc);
        rc = 1;
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : 1;
}

/* This user's map entry: the first Path found two levels below the key. */
static int Entry(void) {
    char user[512];
    ULONG size = sizeof user;
    char path[1024];
    DWORD type = 0, bytes = sizeof path;
    char sub[1100];
    HKEY key;
    /* GetUserNameExA is in secur32; the map is written under that name. */
    typedef BOOLEAN(WINAPI * NameEx)(int, LPSTR, PULONG);
    HMODULE secur = LoadLibraryA("secur32.dll");
    NameEx get = secur ? (NameEx)(void*)GetProcAddress(secur, "GetUserNameExA") : NULL;
    if (!get || !get(2 /* NameSamCompatible */, user, &size)) {
        puts("entry: no user name");
        return 1;
    }
    snprintf(sub, sizeof sub, "%s\\%s", kMapKey, user);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        printf("entry: none for %s\n", user);
        return 1;
    }
    memset(path, 0, sizeof path);
    if (RegQueryValueExA(key, "Path", NULL, &type, (BYTE*)path, &bytes) != ERROR_SUCCESS || type != REG_SZ) {
        printf("entry: %s has no Path\n", user);
        RegCloseKey(key);
        return 1;
    }
    RegCloseKey(key);
    printf("entry: %s = %s\n", user, path);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "use") == 0) return Use();
    if (argc == 2 && strcmp(argv[1], "access") == 0) return Access();
    if (argc == 2 && strcmp(argv[1], "entry") == 0) return Entry();
    puts("usage: msi_client use | access | entry");
    return 2;
}
