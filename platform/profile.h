// Private profile (INI) files: the only way the library reads and writes a
// store. Windows: GetPrivateProfileIntA / GetPrivateProfileStringA /
// WritePrivateProfileStringA. POSIX: the project's own INI engine.
//
// Section and key names compare case-insensitively; the first matching section
// and key win; a missing file has no sections.
#ifndef TOLVAR_PLATFORM_PROFILE_H
#define TOLVAR_PLATFORM_PROFILE_H

#include "TolvarTypes.h"

// The value as a decimal number with an optional sign, low 32 bits kept; the
// default itself when file, section or key is missing or unreadable.
DWORD TsGetPrivateProfileInt(const char* section, const char* key, int nDefault, const char* file);

// The value (or the default text when missing) with blanks trimmed and one
// pair of enclosing quotes removed, cut to size-1 characters and terminated.
// Returns the number of characters copied; 0 and nothing written for size 0.
DWORD TsGetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer, DWORD size,
                                const char* file);

// Creates file, section and key as needed or replaces the value, changing no
// other byte of the file. Nonzero on success. Refuses (0, file unchanged) a
// null argument and a section, key or value holding CR or LF.
BOOL TsWritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);

#endif
