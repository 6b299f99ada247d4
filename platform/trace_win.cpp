// Problem reports over the debugger output.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "trace.h"

namespace {
std::atomic<TsTraceHook> g_hook{nullptr};
}  // namespace

void TsSetTraceHook(TsTraceHook hook) { g_hook.store(hook); }

DWORD EvTraceString(DWORD handle, DWORD level, DWORD code, const char* text, DWORD arg1, DWORD arg2, DWORD arg3) {
    const char* message = text ? text : "";
    TsTraceHook hook = g_hook.load();
    if (hook) hook(handle, level, code, message, arg1, arg2, arg3);
    // A long text is cut rather than dropped: the report is for people.
    char line[1024];
    std::snprintf(line, sizeof line, "TolvarSettings: handle %lu level %lu code 0x%08lx (%lu, %lu, %lu): %s\n",
                  static_cast<unsigned long>(handle), static_cast<unsigned long>(level),
                  static_cast<unsigned long>(code), static_cast<unsigned long>(arg1), static_cast<unsigned long>(arg2),
                  static_cast<unsigned long>(arg3), message);
    OutputDebugStringA(line);
    return 0;
}
