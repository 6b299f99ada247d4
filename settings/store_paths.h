// The store paths of a settings object, for administration tools; declared
// with the exported interface.
#ifndef TOLVAR_SETTINGS_STORE_PATHS_H
#define TOLVAR_SETTINGS_STORE_PATHS_H

#include "TolvarSettings.h"

#endif
