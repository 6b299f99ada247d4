// The trace library: problem reports of CUserSettings.
#ifndef TOLVAR_PLATFORM_TRACE_H
#define TOLVAR_PLATFORM_TRACE_H

#include "TolvarTypes.h"

// Windows: the debugger output; POSIX: syslog, with handle, level and code.
DWORD EvTraceString(DWORD handle, DWORD level, DWORD code, const char* text, DWORD arg1, DWORD arg2, DWORD arg3);

// The backend's half of EvTraceString: writes one report out (text is never
// null).
void TsTraceWrite(DWORD handle, DWORD level, DWORD code, const char* text, DWORD arg1, DWORD arg2, DWORD arg3);

#endif
