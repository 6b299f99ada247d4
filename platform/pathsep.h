// The folder separator of the target: store paths use it, registry paths
// always use the backslash.
#ifndef TOLVAR_PLATFORM_PATHSEP_H
#define TOLVAR_PLATFORM_PATHSEP_H

#if defined(_WIN32)
#define TS_PATH_SEP '\\'
#define TS_PATH_SEP_STR "\\"
#else
#define TS_PATH_SEP '/'
#define TS_PATH_SEP_STR "/"
#endif

#endif
