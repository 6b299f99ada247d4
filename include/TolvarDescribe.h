/* TolvarDescribe.h: what the settings library knows about its own settings,
 * for programs in any language (C89 and later, C++, ctypes, P/Invoke).
 *
 * The catalogue of every setting (identifier, enumerator name, kind, store,
 * section and key), its value rule (number range, text limit, binary maximum),
 * its built-in default, the master file's value, where the current value comes
 * from, whether this user may write it, resetting a setting or a whole store
 * to its defaults, dumping and loading a store, the names of the result codes
 * and the library's version. The library keeps each of these once; a program
 * asks here instead of copying them.
 *
 * Conventions of every function below:
 * - Plain C types only; every integer is 32 bits on every target. Texts are
 *   NUL-terminated bytes in the system's multibyte code page (UTF-8 on Linux),
 *   as the stores hold them.
 * - Strings the library hands back as const char* are static: never freed,
 *   valid for the life of the process, the same pointer on every call.
 * - Output texts go into caller buffers with their size in bytes; a text is
 *   always NUL-terminated and cut to size-1 bytes when it does not fit (a
 *   buffer of TOLVAR_VALUE_TEXT_SIZE bytes holds every valid value).
 * - Structures whose first member is cbSize are filled only up to cbSize
 *   bytes; set it to sizeof the structure before the call (87 when it is
 *   smaller than the structure's first version).
 * - Result codes are those of the typed operations (0, 13, 87, 1168) and the
 *   few Windows codes named at each function; TolvarGetResultName and
 *   TolvarGetResultText name every one of them.
 * - Functions taking a handle answer 87 for a NULL handle (except where the
 *   handle is said to be optional), take the suite-wide settings lock for
 *   their file work, and let no exception out (8 when memory runs out).
 * - Exported unmangled; __cdecl on 32-bit Windows (TOLVAR_CALL).
 *
 * Value texts. Values pass in and out of this interface as text, the same
 * for every kind: a flag "0" or "1"; a number its unsigned decimal digits
 * ("4294967294", never "-2"); a text the text itself; binary data two
 * lower-case hexadecimal digits a byte ("00ab10"). */
#ifndef TOLVAR_DESCRIBE_H
#define TOLVAR_DESCRIBE_H

#include "TolvarSettingsC.h"

/* The library's version, as the headers give it and as the loaded library
 * answers it (TolvarGetVersion), so a program can tell the two apart. */
#define TOLVAR_SETTINGS_VERSION_MAJOR 1
#define TOLVAR_SETTINGS_VERSION_MINOR 0
#define TOLVAR_SETTINGS_VERSION_PATCH 0
#define TOLVAR_SETTINGS_VERSION_STRING "1.0.0"
/* major << 16 | minor << 8 | patch */
#define TOLVAR_SETTINGS_VERSION                                           \
    ((TOLVAR_DWORD)(((TOLVAR_DWORD)TOLVAR_SETTINGS_VERSION_MAJOR << 16) | \
                    ((TOLVAR_DWORD)TOLVAR_SETTINGS_VERSION_MINOR << 8) | (TOLVAR_DWORD)TOLVAR_SETTINGS_VERSION_PATCH))

/* Windows result codes that the describing functions answer besides those of
 * TolvarSettingsC.h. */
#ifndef ERROR_FILE_NOT_FOUND
#define ERROR_FILE_NOT_FOUND 2L
#endif
#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5L
#endif
#ifndef ERROR_CRC
#define ERROR_CRC 23L
#endif
#ifndef ERROR_READ_FAULT
#define ERROR_READ_FAULT 30L
#endif
#ifndef ERROR_INSUFFICIENT_BUFFER
#define ERROR_INSUFFICIENT_BUFFER 122L
#endif

/* The stores. TOLVAR_STORE_MASTER is no store of settings: it names the
 * installation's master settings file, which the per-user store is copied
 * from, where a store path is asked for. */
#define TOLVAR_STORE_SYSTEM 0  /* registry values of the installation, read only */
#define TOLVAR_STORE_USER 1    /* the per-user settings file */
#define TOLVAR_STORE_IT 2      /* the IT-policy file */
#define TOLVAR_STORE_ADAPTER 3 /* the adapter-defaults file */
#define TOLVAR_STORE_IT_TOOL 4 /* the IT-tool file */
#define TOLVAR_STORE_MASTER 5  /* TolvarGetStorePath only */

/* Markers of a missing value: what the library's reads pass as their default,
 * so neither is ever stored as a value. */
#define TOLVAR_MISSING_NUMBER 0xFFFFFFFFUL
#define TOLVAR_MISSING_TEXT "<xdefaultx>"

/* Limits of the value rules: the longest text any setting takes (bytes,
 * without the NUL), the longest binary value (bytes), the most settings one
 * store holds, and a buffer size that holds every valid value text. */
#define TOLVAR_MAX_TEXT_LENGTH 260
#define TOLVAR_MAX_BINARY_LENGTH 127
#define TOLVAR_MAX_STORE_SETTINGS 32
#define TOLVAR_VALUE_TEXT_SIZE 264
#define TOLVAR_PATH_SIZE 260

/* TOLVAR_SETTING_INFO.dwFlags */
#define TOLVAR_INFO_READ_ONLY 0x1u   /* a system setting: no write, no default */
#define TOLVAR_INFO_HAS_DEFAULT 0x2u /* the library has a built-in default */
#define TOLVAR_INFO_DEFAULT_MACHINE                                                           \
    0x4u                             /* that default depends on the machine (a feature flag): \
                                        szDefault is NULL, TolvarGetDefault answers it */
#define TOLVAR_INFO_UNSUPPORTED 0x8u /* IsSupported answers FALSE (the adapter-defaults settings) */

/* One setting of the catalogue. Every string is static. */
typedef struct TOLVAR_SETTING_INFO {
    TOLVAR_DWORD cbSize;   /* in: sizeof(TOLVAR_SETTING_INFO) */
    int nSetting;          /* the identifier (TOLVAR_SETTING) */
    int nKind;             /* SETTING_TYPE_BOOL, _DWORD, _SZ or _BINARY */
    int nStore;            /* TOLVAR_STORE_SYSTEM .. TOLVAR_STORE_IT_TOOL */
    TOLVAR_DWORD dwFlags;  /* TOLVAR_INFO_* */
    const char* szName;    /* the enumerator, "SETTING_INTERVAL" */
    const char* szSection; /* the INI section, "ZcfgSvc"; NULL for a system setting */
    const char* szKey;     /* the INI key, "Interval", or the registry value name */
    /* The value rule, as every write of the library checks it. */
    TOLVAR_DWORD dwMinimum;   /* flags 0; numbers the lowest value accepted; else 0 */
    TOLVAR_DWORD dwMaximum;   /* flags 1; numbers the highest (never TOLVAR_MISSING_NUMBER); else 0 */
    TOLVAR_DWORD dwMaxLength; /* texts: longest in bytes, without the NUL; binary: most bytes; else 0 */
    const char* szDefault;    /* the built-in default as a value text; NULL when there is none or it
                                 depends on the machine (dwFlags says which) */
} TOLVAR_SETTING_INFO;

/* TolvarGetDefault: which default. */
#define TOLVAR_DEFAULT_BUILT_IN 0 /* the library's own table (for the per-user settings, what the master */
                                  /* file is rebuilt from) */
#define TOLVAR_DEFAULT_MASTER 1   /* the master file's value (per-user settings only) */
#define TOLVAR_DEFAULT_RESET                                                     \
    2 /* what a reset gives: the master file's value when it is sound and valid, \
         otherwise the built-in default */

/* TOLVAR_SETTING_ORIGIN.nOrigin: where a read of the setting would take its
 * value from now. */
#define TOLVAR_ORIGIN_STORE 0    /* the store file holds a valid value: szFile */
#define TOLVAR_ORIGIN_REGISTRY 1 /* a system setting: the registry value szFile names */
#define TOLVAR_ORIGIN_MASTER                                                         \
    2 /* missing or not valid in the per-user file: a read replaces that file with a \
         copy of the master file szFile, which holds a valid value */
#define TOLVAR_ORIGIN_BUILT_IN                                                   \
    3 /* missing: a read writes the built-in default into szFile (IT-policy), or \
         rebuilds the master file szFile from the defaults and copies it (per-user) */
#define TOLVAR_ORIGIN_MISSING                                                   \
    4 /* missing or not valid and nothing supplies it: a read answers an error; \
         szFile names the store file */

typedef struct TOLVAR_SETTING_ORIGIN {
    TOLVAR_DWORD cbSize;                   /* in: sizeof(TOLVAR_SETTING_ORIGIN) */
    int nOrigin;                           /* TOLVAR_ORIGIN_* */
    int nStore;                            /* the setting's store */
    char szFile[TOLVAR_PATH_SIZE];         /* the file (or "HKEY_LOCAL_MACHINE\Software\Tolvar\Wireless\" and the value
                                              name); empty when the store has no file */
    char szStored[TOLVAR_VALUE_TEXT_SIZE]; /* STORE and REGISTRY: the value text; otherwise what the store holds
                                              under the key, cooked as a read sees it ("" when missing) */
} TOLVAR_SETTING_ORIGIN;

/* TOLVAR_STORE_VALUE.nOutcome after a load or a reset. */
#define TOLVAR_OUTCOME_NONE 0        /* dump, or not looked at */
#define TOLVAR_OUTCOME_CHANGED 1     /* written: the store held another value or none */
#define TOLVAR_OUTCOME_UNCHANGED 2   /* the store held this value already; not written, not announced */
#define TOLVAR_OUTCOME_NOT_WRITTEN 3 /* its store could not be written; the store is as it was */
#define TOLVAR_OUTCOME_NO_DEFAULT 4  /* reset: the setting has no default and was left as it is */
#define TOLVAR_OUTCOME_SET_BACK                                               \
    5 /* load: written, then its store was put back as it was because a later \
         store could not be written; not announced */

/* One value of a store, as a dump gives it and a load or reset takes it. */
typedef struct TOLVAR_STORE_VALUE {
    int nSetting;        /* the identifier */
    TOLVAR_LONG lResult; /* dump: 0 a valid value; 1168 missing from the store; 13 stored but breaking the
                            value rule (szValue holds the stored text as a read sees it, cut) */
    int nOutcome;        /* out of a load or reset: TOLVAR_OUTCOME_* */
    int nSource;         /* out of a reset: TOLVAR_DEFAULT_MASTER or TOLVAR_DEFAULT_BUILT_IN */
    char szValue[TOLVAR_VALUE_TEXT_SIZE]; /* the value text */
} TOLVAR_STORE_VALUE;

#ifdef __cplusplus
extern "C" {
#endif

/* ---- version and result codes (no handle, no lock, no file) ---- */

/* TOLVAR_SETTINGS_VERSION of the library that is loaded. */
TOLVAR_API TOLVAR_DWORD TOLVAR_CALL TolvarGetVersion(void);
/* "1.0.0": TOLVAR_SETTINGS_VERSION_STRING of the library that is loaded. */
TOLVAR_API const char* TOLVAR_CALL TolvarGetVersionString(void);

/* "ERROR_INVALID_PARAMETER" for 87 and so on for every code this library
 * answers (0, 2, 5, 8, 13, 23, 30, 87, 122, 1168, E_FAIL); NULL for any
 * other value. */
TOLVAR_API const char* TOLVAR_CALL TolvarGetResultName(TOLVAR_LONG lResult);
/* One sentence on what the code means from this library ("the identifier is
 * not in the catalogue, is of another kind, or the value was refused");
 * "not a result code of the settings library" for any other value. Never
 * NULL. */
TOLVAR_API const char* TOLVAR_CALL TolvarGetResultText(TOLVAR_LONG lResult);

/* ---- the catalogue (no handle, no lock, no file) ---- */

/* The number of catalogued settings (76). */
TOLVAR_API TOLVAR_DWORD TOLVAR_CALL TolvarGetSettingCount(void);
/* The setting at dwIndex (0 to count-1, in identifier order) into *pInfo.
 * 0; 1168 for an index past the end; 87 for a null pInfo or a cbSize too small. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarGetSettingAt(TOLVAR_DWORD dwIndex, TOLVAR_SETTING_INFO* pInfo);
/* The setting with identifier nSetting into *pInfo. 0; 1168 when it is not
 * catalogued (pInfo untouched); 87 for a null pInfo or a cbSize too small. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarDescribeSetting(int nSetting, TOLVAR_SETTING_INFO* pInfo);
/* The identifier named by szName into *pnSetting: the INI key or registry
 * value name ("HideTrayIcon", "BinDir"), the enumerator with or without its
 * "SETTING_" ("SETTING_HIDE_TRAY_ICON", "HIDE_TRAY_ICON"), all in any letter
 * case, or the identifier in decimal digits ("407"). 0; 1168 when nothing
 * matches (*pnSetting untouched); 87 for a null argument. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarFindSetting(const char* szName, int* pnSetting);
/* Names of a store: "user", "it", "adapter", "it-tool", "system", "master";
 * and as words, "per-user", "IT-policy", "adapter-defaults", "IT-tool",
 * "system", "master". NULL for any other value. */
TOLVAR_API const char* TOLVAR_CALL TolvarGetStoreName(int nStore);
TOLVAR_API const char* TOLVAR_CALL TolvarGetStoreLabel(int nStore);
/* "flag", "number", "text", "binary"; NULL for any other value. */
TOLVAR_API const char* TOLVAR_CALL TolvarGetKindName(int nKind);

/* Checks a value text against the setting's kind and value rule, as a write
 * would, without writing. 0 when a write would take it; 87 when refused, with
 * the reason in szWhy ("the value must be 10000 to 2147483647"; a text equal
 * to TOLVAR_MISSING_TEXT is refused, as it would read back as missing); 13 for a
 * read-only system setting; 1168 for an identifier not catalogued. szWhy may
 * be NULL (dwWhySize 0). */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarCheckValueText(int nSetting, const char* szValue, char* szWhy,
                                                        TOLVAR_DWORD dwWhySize);

/* The setting's value rule in words, as refusals and descriptions give it
 * ("10000 to 2147483647", "0 or 1", "a text of at most 259 bytes without line
 * breaks", "read only"), into szText. 0; 1168 for an identifier not
 * catalogued (szText untouched); 87 for a null szText or dwSize 0. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarGetValueRuleText(int nSetting, char* szText, TOLVAR_DWORD dwSize);

/* ---- the settings object's files and values ---- */

/* The file of a store (TOLVAR_STORE_USER .. TOLVAR_STORE_MASTER) as the
 * object settled it at its opening. 0 (the text may be empty: a store whose
 * folder is not known has no file); 87 for the system store or another value. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarGetStorePath(HTOLVARSETTINGS hSettings, int nStore, char* szPath,
                                                      TOLVAR_DWORD dwSize);

/* A default of the setting as a value text. hSettings is needed for
 * TOLVAR_DEFAULT_MASTER and TOLVAR_DEFAULT_RESET and may be NULL for
 * TOLVAR_DEFAULT_BUILT_IN.
 *   0     szValue holds it; *pnSource (may be NULL) says TOLVAR_DEFAULT_MASTER
 *         or TOLVAR_DEFAULT_BUILT_IN.
 *   1168  the setting has no such default (not catalogued, a system,
 *         adapter-defaults or IT-tool setting, SsoCiscoMode; a master value
 *         of a setting that is not per-user, or a key the master lacks).
 *   2     TOLVAR_DEFAULT_MASTER: the master file is missing.
 *   23    TOLVAR_DEFAULT_MASTER: the master file fails its checksum.
 *   13    TOLVAR_DEFAULT_MASTER: the master's value breaks the value rule.
 *   87    a null szValue, dwSize 0, another nWhich, or a null handle where
 *         one is needed. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarGetDefault(HTOLVARSETTINGS hSettings, int nSetting, int nWhich, char* szValue,
                                                    TOLVAR_DWORD dwSize, int* pnSource);

/* Where a read of the setting would take its value from now, without reading
 * through the library's repairs: nothing is written, copied or announced.
 * 0; 1168 not catalogued; 87 null arguments or cbSize too small. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarGetSettingOrigin(HTOLVARSETTINGS hSettings, int nSetting,
                                                          TOLVAR_SETTING_ORIGIN* pOrigin);

/* Whether this user may write the setting now, decided without writing.
 * 0 writable; 5 not, with the reason in szWhy ("this user may not write in
 * the folder /var/lib/..."); 13 a read-only system setting (reason given);
 * 1168 not catalogued. szWhy may be NULL (dwWhySize 0). A per-user setting
 * whose folder does not exist yet is writable when this user may make that
 * folder: a write first copies the master file there, as a read does. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarIsWritable(HTOLVARSETTINGS hSettings, int nSetting, char* szWhy,
                                                    TOLVAR_DWORD dwWhySize);

/* Reads the setting as a value text, through the same repairing read as
 * GetSetting, with its result codes; a binary value is read with the length
 * its stored text has. A per-user text that the read had to repair (1168) is
 * read once more, so 0 comes with the value now stored. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarGetValueText(HTOLVARSETTINGS hSettings, int nSetting, char* szValue,
                                                      TOLVAR_DWORD dwSize);
/* Writes a value text: TolvarCheckValueText first (its 87 or 13, nothing
 * written), then the SetSetting of the kind, with its result and its
 * announcement. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarSetValueText(HTOLVARSETTINGS hSettings, int nSetting, const char* szValue);

/* ---- reset, dump and load: each store changes in one step ---- */

/* Gives one setting its TOLVAR_DEFAULT_RESET default, written as SetSetting
 * writes and announced like it when the value changes. pResult (may be
 * NULL) receives the value, its source and TOLVAR_OUTCOME_CHANGED or
 * _UNCHANGED. 0; 1168 for a setting without a default (13 for a system
 * setting); otherwise the write's code. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarResetSetting(HTOLVARSETTINGS hSettings, int nSetting,
                                                      TOLVAR_STORE_VALUE* pResult);
/* Gives every setting of the store (TOLVAR_STORE_USER or TOLVAR_STORE_IT)
 * its reset default in ONE replace of the store file: a reader, locked or
 * not, and a crash at any moment see the store wholly before or wholly after.
 * Settings without a default (SsoCiscoMode) are left as they are. Each
 * changed value is announced after the lock is given back. pValues (may be
 * NULL, dwCount 0) receives every setting of the store with its value, source
 * and outcome, in catalogue order; *pdwWritten (may be NULL) their number.
 * 0; 87 for another store or a store file that could not be written (the
 * store is then as it was, every outcome NOT_WRITTEN); 122 when dwCount is
 * nonzero but below the store's count (nothing done). */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarResetStore(HTOLVARSETTINGS hSettings, int nStore, TOLVAR_STORE_VALUE* pValues,
                                                    TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwWritten);

/* Every catalogued setting of the store (USER, IT, ADAPTER or IT_TOOL) from
 * one read of its file under the lock, in catalogue order. A missing
 * per-user file is first provisioned and missing IT-policy keys first filled,
 * as a read would; no other repair is made, so a per-user key that is
 * missing is reported (1168) rather than rebuilt. 0; 87 for another store;
 * 122 when dwCount is below the store's count (*pdwWritten says how many). */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarDumpStore(HTOLVARSETTINGS hSettings, int nStore, TOLVAR_STORE_VALUE* pValues,
                                                   TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwWritten);
/* The same as INI text that TolvarParseStoreText reads back: "[Section]" and
 * "Key=value" lines (CR LF) in catalogue order, texts quoted as the store
 * quotes them, a missing or broken value as a "; Key: ..." comment line.
 * *pdwNeeded (may be NULL) is the size needed, NUL included. 0; 122 when
 * dwSize is too small (nothing usable written); 87 as TolvarDumpStore. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarDumpStoreText(HTOLVARSETTINGS hSettings, int nStore, char* szText,
                                                       TOLVAR_DWORD dwSize, TOLVAR_DWORD* pdwNeeded);

/* Reads INI text (a dump, or any file in the stores' form; ';' and '#' lines
 * are comments) with the library's own INI reader and checks every value:
 * the key names a catalogued setting (any store but the system's), stands in
 * that setting's section, is given once, and its value passes the value rule.
 * Nothing is written. 0 with the values in pValues (nOutcome NONE) and their
 * number in *pdwCount; 13 when any problem was found, with every problem on a
 * line of its own in szProblems ("line 12: Interval: the value must be ...");
 * 122 when more values than dwCount (*pdwCount says how many); 87 for null
 * arguments. szProblems may be NULL (dwProblemsSize 0). */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarParseStoreText(const char* szText, TOLVAR_DWORD dwLength,
                                                        TOLVAR_STORE_VALUE* pValues, TOLVAR_DWORD dwCount,
                                                        TOLVAR_DWORD* pdwCount, char* szProblems,
                                                        TOLVAR_DWORD dwProblemsSize);
/* Loads values into their stores: all are checked first (as
 * TolvarParseStoreText checks them; 13 and every problem in szProblems, nothing
 * written), then each store that gets a changed value is written in ONE
 * replace of its file, all or nothing per store, in the order USER, IT,
 * ADAPTER, IT_TOOL. Values equal to the stored ones are not written, so a
 * load of a dump gives the store back byte for byte. Each changed value is
 * announced after the lock is given back. nOutcome of every value is set.
 * 0; 87 when a store could not be written: that store and those after it are
 * as they were (NOT_WRITTEN), and the stores written before it, in the same
 * hold of the lock, are put back to the bytes they held, the last written
 * first, each in one replace of its file (SET_BACK; a store removed again
 * when it had no file). Values set back are not announced. A store that
 * cannot be put back keeps the loaded values (CHANGED, announced).
 * szProblems says which store failed and what became of the others. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarLoadValues(HTOLVARSETTINGS hSettings, TOLVAR_STORE_VALUE* pValues,
                                                    TOLVAR_DWORD dwCount, char* szProblems,
                                                    TOLVAR_DWORD dwProblemsSize);
/* Reads the file szPath (a plain file of at most 16 MiB, read without
 * blocking and before the lock is taken), then TolvarParseStoreText and
 * TolvarLoadValues. pValues receives the values with their outcomes (122 as
 * TolvarParseStoreText). 30 when the file cannot be read, with the system's
 * reason in szProblems; otherwise the codes of the two steps. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarLoadFile(HTOLVARSETTINGS hSettings, const char* szPath,
                                                  TOLVAR_STORE_VALUE* pValues, TOLVAR_DWORD dwCount,
                                                  TOLVAR_DWORD* pdwCount, char* szProblems,
                                                  TOLVAR_DWORD dwProblemsSize);
/* Reads a caller's file as TolvarLoadFile does (plain file, at most 16 MiB,
 * never blocking), for a program that parses it itself. *pdwLength (may be
 * NULL) is the file's length. 0 with the bytes in pBuffer (not terminated);
 * 122 when dwSize is smaller than the file; 30 when it cannot be read
 * (reason in szWhy, which may be NULL). */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarReadFile(const char* szPath, char* pBuffer, TOLVAR_DWORD dwSize,
                                                  TOLVAR_DWORD* pdwLength, char* szWhy, TOLVAR_DWORD dwWhySize);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
class CTolvarSettings;
/* C++ programs holding a CTolvarSettings call the same operations on it;
 * each answers exactly what the C function of the same name answers. */
TOLVAR_API TOLVAR_LONG TolvarGetStorePath(const CTolvarSettings& settings, int nStore, char* szPath,
                                          TOLVAR_DWORD dwSize);
TOLVAR_API TOLVAR_LONG TolvarGetDefault(CTolvarSettings& settings, int nSetting, int nWhich, char* szValue,
                                        TOLVAR_DWORD dwSize, int* pnSource);
TOLVAR_API TOLVAR_LONG TolvarGetSettingOrigin(CTolvarSettings& settings, int nSetting, TOLVAR_SETTING_ORIGIN* pOrigin);
TOLVAR_API TOLVAR_LONG TolvarIsWritable(CTolvarSettings& settings, int nSetting, char* szWhy, TOLVAR_DWORD dwWhySize);
TOLVAR_API TOLVAR_LONG TolvarGetValueText(CTolvarSettings& settings, int nSetting, char* szValue, TOLVAR_DWORD dwSize);
TOLVAR_API TOLVAR_LONG TolvarSetValueText(CTolvarSettings& settings, int nSetting, const char* szValue);
TOLVAR_API TOLVAR_LONG TolvarResetSetting(CTolvarSettings& settings, int nSetting, TOLVAR_STORE_VALUE* pResult);
TOLVAR_API TOLVAR_LONG TolvarResetStore(CTolvarSettings& settings, int nStore, TOLVAR_STORE_VALUE* pValues,
                                        TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwWritten);
TOLVAR_API TOLVAR_LONG TolvarDumpStore(CTolvarSettings& settings, int nStore, TOLVAR_STORE_VALUE* pValues,
                                       TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwWritten);
TOLVAR_API TOLVAR_LONG TolvarDumpStoreText(CTolvarSettings& settings, int nStore, char* szText, TOLVAR_DWORD dwSize,
                                           TOLVAR_DWORD* pdwNeeded);
TOLVAR_API TOLVAR_LONG TolvarLoadValues(CTolvarSettings& settings, TOLVAR_STORE_VALUE* pValues, TOLVAR_DWORD dwCount,
                                        char* szProblems, TOLVAR_DWORD dwProblemsSize);
TOLVAR_API TOLVAR_LONG TolvarLoadFile(CTolvarSettings& settings, const char* szPath, TOLVAR_STORE_VALUE* pValues,
                                      TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwCount, char* szProblems,
                                      TOLVAR_DWORD dwProblemsSize);
#endif

#endif /* TOLVAR_DESCRIBE_H */
