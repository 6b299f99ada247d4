// TolvarAdmin.h: for installers and administration programs, the machine-wide
// work around the settings that no settings object does: recording an
// installation in the registry, making the folders its stores need, finding
// another user's per-user file through the folder map, and the checks and
// places an administrator is told about (a machine root or store this process
// must not trust, where the registry and the settings lock live, whether
// changes can be announced at all).
//
// Texts go into caller buffers of the size given, always NUL-terminated and
// cut to fit; a buffer may be null with size 0. None of these takes the
// settings lock; none throws. C++ only (the path helpers at the end take
// std::string).
#ifndef TOLVAR_ADMIN_H
#define TOLVAR_ADMIN_H

#include <stddef.h>

#include <string>
#include <vector>

#include "TolvarTypes.h"

// The installation's registry keys under HKEY_LOCAL_MACHINE, as the library
// reads them (the registry ignores case): the folders and the system text
// settings, the feature words, and the per-user folder map.
#define TOLVAR_KEY_SUITE "Software\\Tolvar\\Wireless\\"
#define TOLVAR_KEY_GUI_CONFIGURATION "SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration"
#define TOLVAR_KEY_FOLDER_MAP "Software\\Tolvar\\Wireless\\Folders\\"

// TRUE when folder may hold the installation's stores: an absolute path that
// is more than the root of a file system, a drive ("C:\") or a share
// ("\\server\share"). A relative folder would put stores in whatever the
// current folder is, a root would put them at the top of a whole drive.
TOLVAR_API BOOL TsIsInstallationFolder(const char* folder);

// Records an installation as an installer does, for every user: under
// HKEY_LOCAL_MACHINE "Software\Tolvar\Wireless\" the REG_SZ values "BinDir"
// and "InstallDir" (as given), the per-user folder map's key (on POSIX its
// sticky folder beside the hive), and "SOFTWARE\TOLVAR\Wireless\GUIConfiguration"
// REG_DWORD "FeatureSet1" and "FeatureSet2". TRUE; or FALSE with the step
// that failed and the registry's reason in szWhy ("writing BinDir: ...").
TOLVAR_API BOOL TsRecordInstallation(const char* szBinDir, const char* szInstallDir, DWORD dwFeatureSet1,
                                     DWORD dwFeatureSet2, char* szWhy, DWORD dwWhySize);

// TRUE when a usable installation is recorded (both folders present, shorter
// than 259 bytes, text and absolute). Else FALSE and what is wrong, with
// where it looked ("the key ... is missing (looked in the hive /var/...)").
TOLVAR_API BOOL TsCheckInstallation(char* szProblem, DWORD dwSize);

// Makes the folder and every missing parent, as the library makes the
// per-user folder. TRUE when it is a folder at the end; else FALSE with the
// level that failed in szFailedLevel and the system's reason in errno
// (POSIX) or GetLastError (Windows).
TOLVAR_API BOOL TsCreateFolders(const char* szPath, char* szFailedLevel, DWORD dwSize);

// The per-user settings file of "DOMAIN\NAME" as a service finds it: through
// the folder map (or the bin folder, when user data lives there). TRUE with
// the file; FALSE with why not (no entry in the map, where it looked).
TOLVAR_API BOOL TsGetUserSettingsFileOf(const char* szSamName, char* szFile, DWORD dwSize, char* szWhy,
                                        DWORD dwWhySize);
// TRUE when a service can find this user's settings: user data lives in the
// bin folder, or this user's folder is recorded in the folder map.
TOLVAR_API BOOL TsIsCallerInFolderMap(void);

// Where the machine's registry is kept ("the hive /var/lib/tolvar/HKLM.reg",
// "the registry") and the folder map ("the folder map ... and the hive ...").
TOLVAR_API void TsGetRegistryPlace(char* szPlace, DWORD dwSize);
TOLVAR_API void TsGetFolderMapPlace(char* szPlace, DWORD dwSize);
// The registry's reason for a result code, naming where it lives.
TOLVAR_API void TsGetRegistryFailure(long lCode, char* szWhy, DWORD dwSize);

// The system's words for an error number (errno on POSIX, GetLastError on
// Windows), first letter in lower case so it can follow a colon ("no space
// left on device"). The library leaves a failure's cause as the thread's
// last system error.
TOLVAR_API void TsGetSystemErrorText(DWORD dwError, char* szText, DWORD dwSize);

// The calling thread's last system error (errno on POSIX, GetLastError on
// Windows), where every failed call of the library leaves its cause, and
// setting it: 0 before a call forgets an older cause, so that what is read
// after it is that call's own.
TOLVAR_API DWORD TsLastSystemError();
TOLVAR_API void TsSetLastSystemError(DWORD dwError);
// Why a call failed, in the system's words as TsGetSystemErrorText gives
// them: of the error given, by default the thread's last one, read at the
// call; "the system gave no reason" for 0. The library's own messages word
// every reason this way.
TOLVAR_API std::string TsSystemReason(DWORD dwError = TsLastSystemError());

// Reads a file a program names as the library reads every file: bounded
// (16 MiB) and never waiting on a FIFO or device. TOLVAR_FILE_PLAIN when it
// is a plain file that could be read whole; otherwise which it is, with the
// words for it in szWhy ("is not a plain file (a FIFO, device or folder)")
// and the cause as the thread's last system error.
#define TOLVAR_FILE_PLAIN 0
#define TOLVAR_FILE_MISSING 1
#define TOLVAR_FILE_NOT_PLAIN 2
#define TOLVAR_FILE_TOO_LARGE 3
#define TOLVAR_FILE_UNREADABLE 4
TOLVAR_API int TsCheckPlainFile(const char* szPath, char* szWhy, DWORD dwSize);

// Whether the carrier of announcements is there: FALSE with the reason when
// POSIX lacks libsystemd and a session bus may be there to reach. With no
// session bus to reach at all, TRUE without loading libsystemd: the missing
// bus, not the library, is then why a change goes unannounced. Windows:
// always TRUE.
TOLVAR_API BOOL TsBroadcastAvailable(char* szWhy, DWORD dwSize);

// Checks before a program uses the stores. TsCheckMachineRoot: FALSE with
// the reason when $TOLVAR_ROOT is set to a folder this process must not trust
// (owned by another user, reached through another user's link, or changeable
// by others). TsCheckStoreFile: FALSE with the reason when a write of the
// store file at szPath would be refused for the same causes. Windows: TRUE.
TOLVAR_API BOOL TsCheckMachineRoot(char* szRoot, DWORD dwRootSize, char* szWhy, DWORD dwWhySize);
// The same for this user's own settings folder (POSIX: $XDG_CONFIG_HOME or
// ~/.config): FALSE with the folder and why when the library would not use it.
TOLVAR_API BOOL TsCheckUserFolder(char* szFolder, DWORD dwFolderSize, char* szWhy, DWORD dwWhySize);
TOLVAR_API BOOL TsCheckStoreFile(const char* szPath, char* szWhy, DWORD dwSize);

// The files of the settings lock (one beside each store folder this process
// writes, one a line) and of the registry hive's lock, for a program that
// tells whose lock it waits for. FALSE where locks are no files (Windows) or
// the places cannot be settled.
TOLVAR_API BOOL TsGetLockFiles(char* szSettingsLocks, DWORD dwSettingsSize, char* szRegistryLock, DWORD dwRegistrySize);

// Asked under a hold of the settings lock (CSettingsLock) before a program
// writes a file of the stores itself (a stamp of the master file): TRUE when
// the hold covers that file's folder; FALSE when its lock cannot be taken,
// and then nothing may be written. TsSettingsLockRefusal: why this thread's
// last refusal, or of a write the library itself refused ("" when none).
TOLVAR_API BOOL TsSettingsLockAllowsWrite(const char* szFile);
TOLVAR_API const char* TsSettingsLockRefusal();

// Paths and account names read as characters of the system's multibyte code
// page, so the trail byte of a double-byte character (0x5C in code page 932,
// as in the bytes 95 5C) is never taken for a separator.
// The offset of the first character at or after from that is one of
// separators (bytes, each a single-byte character), or npos.
TOLVAR_API size_t TsFindSeparator(const std::string& text, const char* separators, size_t from = 0);
// The offset of the last such character, or npos.
TOLVAR_API size_t TsFindLastSeparator(const std::string& text, const char* separators);
// True when the text's last character is one of separators.
TOLVAR_API bool TsEndsWithSeparator(const std::string& text, const char* separators);
// The text without the separators that end it, keeping its first character.
TOLVAR_API std::string TsTrimSeparators(const std::string& text, const char* separators);
// folder, a separator unless folder already ends in one (an empty folder
// always gets it), then name.
TOLVAR_API std::string TsJoinPath(const std::string& folder, const std::string& name, char separator);
// The non-empty pieces between separators.
TOLVAR_API std::vector<std::string> TsSplitPath(const std::string& path, const char* separators);
// "DOMAIN\NAME": true when one backslash separates two non-empty parts and no
// other backslash follows; the parts go to *domain and *name.
TOLVAR_API bool TsSplitAccountName(const std::string& samName, std::string* domain, std::string* name);

#endif
