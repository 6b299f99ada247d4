// Basic Windows-style types and the export macro of the settings library.
//
// The Windows definitions are spelled exactly as <windows.h> spells them, so a
// program may include both headers in any order. On other systems the same
// names carry the same 32-bit meaning.
#ifndef TOLVAR_TYPES_H
#define TOLVAR_TYPES_H

#include <stdint.h>

#if defined(_WIN32)
typedef unsigned long DWORD;
typedef long LONG;
#else
typedef uint32_t DWORD;
typedef int32_t LONG;
#endif
typedef int BOOL;
typedef unsigned int UINT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Result codes, as 32-bit Windows values. E_FAIL is negative as a 32-bit long.
#ifndef ERROR_SUCCESS
#define ERROR_SUCCESS 0L
#endif
#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13L
#endif
#ifndef ERROR_INVALID_PARAMETER
#define ERROR_INVALID_PARAMETER 87L
#endif
#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif
#ifndef E_FAIL
#define E_FAIL ((long)(int32_t)0x80004005)
#endif

// TOLVAR_API marks what the library exports. Building the library defines
// TOLVAR_BUILDING; linking its objects statically (the unit tests) defines
// TOLVAR_STATIC.
#if defined(TOLVAR_STATIC)
#define TOLVAR_API
#elif defined(_WIN32)
#if defined(TOLVAR_BUILDING)
#define TOLVAR_API __declspec(dllexport)
#else
#define TOLVAR_API __declspec(dllimport)
#endif
#else
#define TOLVAR_API __attribute__((visibility("default")))
#endif

// The calling convention of the C functions: __cdecl on 32-bit Windows, the
// caller pops the arguments, as a C compiler assumes by default.
#if defined(_WIN32)
#define TOLVAR_CALL __cdecl
#else
#define TOLVAR_CALL
#endif

#endif  // TOLVAR_TYPES_H
