// The suite's registry key literals and the read-only system text settings
// kept under that key.
#ifndef TOLVAR_LOCATIONS_SYSTEM_SETTINGS_H
#define TOLVAR_LOCATIONS_SYSTEM_SETTINGS_H

#include "TolvarAdmin.h"
#include "TolvarTypes.h"

// The registry ignores case, so these name one key and its sub-keys; each
// reader keeps its own spelling.
#define TS_KEY_SUITE TOLVAR_KEY_SUITE                          // system texts, bin folder of the object
#define TS_KEY_SUITE_BIN "SOFTWARE\\Tolvar\\Wireless"          // bin folder of the data folder resolver
#define TS_KEY_FOLDER_MAP TOLVAR_KEY_FOLDER_MAP                // per-user folder map
#define TS_KEY_GUI_CONFIGURATION TOLVAR_KEY_GUI_CONFIGURATION  // feature flags

// The registry value name of a system text setting (0, 1, 5, 6), or null for
// any other identifier.
const char* TsSystemTextValueName(long id);

// Reads the system text setting id into buffer (capacity size bytes). FALSE
// for an identifier that is no system text setting (the registry is not
// opened and the buffer is not touched), a missing key or a value that is
// missing or does not fit.
BOOL TsReadSystemText(long id, char* buffer, unsigned long size);

// TsIsInstallationFolder, which installers ask too, is declared in TolvarAdmin.h.

#endif
