/* TolvarSettings for C and for every compiler: the settings object behind an
 * opaque handle, one function per operation and value kind, with the result
 * codes of the C++ interface (TolvarSettings.h states them operation by
 * operation; the functions here answer exactly what their C++ operation
 * answers).
 *
 * The names are exported unmangled from the same library. On 32-bit Windows
 * every function uses the __cdecl convention (the caller pops), which is what
 * a C compiler assumes by default; TolvarSettings.def lists the names, and
 * "lib /def:TolvarSettings.def /machine:x86 /out:TolvarSettingsC.lib" makes
 * an import library for MSVC. From .NET, declare the functions with
 * CallingConvention.Cdecl; from Python, load the library with ctypes.CDLL.
 *
 * Every value is a 32-bit quantity on every target: TOLVAR_DWORD and
 * TOLVAR_LONG (DWORD and LONG, the same types) are 32-bit, TOLVAR_BOOL and the
 * setting identifiers are int. The header is C89 and may follow
 * <X11/Xmd.h>, whose BOOL it leaves alone (TolvarTypes.h). TolvarDescribe.h
 * describes the settings themselves.
 *
 * A handle may be used by several threads at once; each call takes the
 * suite-wide settings lock itself (it waits without limit and admits the
 * thread that holds it again). No function raises an exception or lets one
 * out: where the C++ operation would run out of memory, the function answers
 * ERROR_NOT_ENOUGH_MEMORY (8). */
#ifndef TOLVAR_SETTINGS_C_H
#define TOLVAR_SETTINGS_C_H

#include "TolvarSettingIds.h"
#include "TolvarTypes.h"

#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8L
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A settings object: paths settled once when it is opened. */
typedef struct TOLVAR_SETTINGS_OBJECT* HTOLVARSETTINGS;

/* Opens a settings object for IT_SETTING_LOC_DEFAULT or IT_SETTING_LOC_IT_ADMIN
 * (any other value behaves as the default) into *phSettings. 0, or 87 for a
 * null phSettings, or 8. On failure *phSettings is set to NULL. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarSettingsOpen(int nLocation, HTOLVARSETTINGS* phSettings);
/* Closes a handle from TolvarSettingsOpen; NULL is ignored. */
TOLVAR_API void TOLVAR_CALL TolvarSettingsClose(HTOLVARSETTINGS hSettings);

/* Every function below answers 87 for a NULL handle and otherwise what the
 * CTolvarSettings operation of the same kind answers. */

/* Flags: *pbValue 1 or 0. A write stores "1" for any nonzero value. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarGetFlagSetting(HTOLVARSETTINGS hSettings, int nSetting, int* pbValue);
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarSetFlagSetting(HTOLVARSETTINGS hSettings, int nSetting, int bValue);

/* Numbers: 32-bit values; 0xFFFFFFFF is never written (87). */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarGetNumberSetting(HTOLVARSETTINGS hSettings, int nSetting,
                                                          TOLVAR_DWORD* pdwValue);
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarSetNumberSetting(HTOLVARSETTINGS hSettings, int nSetting,
                                                          TOLVAR_DWORD dwValue);

/* Text: the read is NUL-terminated and cut to dwSize-1 characters (a cut
 * value still answers 0); 1168 after a per-user repair comes with the
 * repaired value in the buffer. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarGetTextSetting(HTOLVARSETTINGS hSettings, int nSetting, char* szValue,
                                                        TOLVAR_DWORD dwSize);
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarSetTextSetting(HTOLVARSETTINGS hSettings, int nSetting, const char* szValue);

/* Binary: exactly dwLength bytes on 0; at most 127 bytes written. */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarGetBinarySetting(HTOLVARSETTINGS hSettings, int nSetting, unsigned char* pData,
                                                          TOLVAR_DWORD dwLength);
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarSetBinarySetting(HTOLVARSETTINGS hSettings, int nSetting,
                                                          const unsigned char* pData, TOLVAR_DWORD dwLength);

/* FALSE for a NULL handle and the adapter-defaults settings, TRUE otherwise. */
TOLVAR_API TOLVAR_BOOL TOLVAR_CALL TolvarIsSupported(HTOLVARSETTINGS hSettings, int nSetting);

#ifdef __cplusplus
}
#endif

#endif /* TOLVAR_SETTINGS_C_H */
