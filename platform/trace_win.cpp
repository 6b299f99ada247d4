// Problem reports over the debugger output.
#include <windows.h>

#include <cstdio>

#include "trace.h"

void TsTraceWrite(DWORD handle, DWORD level, DWORD code, const char* text, DWORD arg1, DWORD arg2, DWORD arg3) {
    // A long text is cut rather than dropped: the report is for people.
    char line[1024];
    std::snprintf(line, sizeof line, "TolvarSettings: handle %lu level %lu code 0x%08lx (%lu, %lu, %lu): %s\n",
                  static_cast<unsigned long>(handle), static_cast<unsigned long>(level),
                  static_cast<unsigned long>(code), static_cast<unsigned long>(arg1), static_cast<unsigned long>(arg2),
                  static_cast<unsigned long>(arg3), text);
    OutputDebugStringA(line);
}
