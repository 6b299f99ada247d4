/* Basic Windows-style types and the export macro of the settings library.
 *
 * The library's own names (TOLVAR_DWORD, TOLVAR_LONG, TOLVAR_BOOL) are what
 * the C headers declare with, so that they clash with no other library's.
 * The Windows names (DWORD, LONG, BOOL, UINT) are given as well, spelled
 * exactly as <windows.h> spells them, so a program may include both headers
 * in any order; on other systems they carry the same 32-bit meaning. A
 * program that has its own BOOL (X11's <X11/Xmd.h> makes it an unsigned char)
 * gets none from here: included after <X11/Xmd.h>, or with TOLVAR_NO_BOOL
 * defined, this header leaves BOOL alone and only TOLVAR_BOOL is declared.
 *
 * Readable as C89 and later and as C++. */
#ifndef TOLVAR_TYPES_H
#define TOLVAR_TYPES_H

#if defined(_WIN32)
typedef unsigned long TOLVAR_DWORD;
typedef long TOLVAR_LONG;
typedef unsigned long DWORD;
typedef long LONG;
#else
/* int is 32 bits on every Linux target, 64-bit ones included. */
typedef unsigned int TOLVAR_DWORD;
typedef int TOLVAR_LONG;
typedef unsigned int DWORD;
typedef int LONG;
#endif
typedef int TOLVAR_BOOL;
#if !defined(XMD_H) && !defined(TOLVAR_NO_BOOL)
typedef int BOOL;
#endif
typedef unsigned int UINT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Result codes, as 32-bit Windows values. E_FAIL is negative as a 32-bit long. */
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
#define E_FAIL ((long)(TOLVAR_LONG)0x80004005UL)
#endif

/* TOLVAR_API marks what the library exports. Building the library defines
 * TOLVAR_BUILDING; linking its objects statically (the unit tests) defines
 * TOLVAR_STATIC. */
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

/* The calling convention of the C functions: __cdecl on 32-bit Windows, the
 * caller pops the arguments, as a C compiler assumes by default. */
#if defined(_WIN32)
#define TOLVAR_CALL __cdecl
#else
#define TOLVAR_CALL
#endif

#endif /* TOLVAR_TYPES_H */
