// The folder separator of the target (store paths use it, registry paths
// always use the backslash), and the one way paths and account names are
// split, joined and trimmed: reading the text as characters of the system's
// multibyte code page, so the trail byte of a double-byte character (0x5C in
// code page 932, as in 表, bytes 95 5C) is never taken for a separator.
#ifndef TOLVAR_PLATFORM_PATHSEP_H
#define TOLVAR_PLATFORM_PATHSEP_H

#include <stddef.h>

#include <string>
#include <vector>

#include "TolvarAdmin.h"

#if defined(_WIN32)
#define TS_PATH_SEP '\\'
#define TS_PATH_SEP_STR "\\"
#else
#define TS_PATH_SEP '/'
#define TS_PATH_SEP_STR "/"
#endif

// The code-page-aware path and account-name helpers (TsFindSeparator,
// TsFindLastSeparator, TsEndsWithSeparator, TsTrimSeparators, TsJoinPath,
// TsSplitPath, TsSplitAccountName) are declared in TolvarAdmin.h: programs
// that handle the installation's paths use them as the library does.

#endif
