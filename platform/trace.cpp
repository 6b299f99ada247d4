// The half of the trace that both targets share: the test hook sees every
// report before the backend writes it out.
#include "trace.h"

#include <atomic>

#include "test_hooks.h"

namespace {
std::atomic<TsTraceHook> g_afnHook{nullptr};
}  // namespace

void TsSetTraceHook(TsTraceHook hook) { g_afnHook.store(hook); }

DWORD EvTraceString(DWORD handle, DWORD level, DWORD code, const char* text, DWORD arg1, DWORD arg2, DWORD arg3) {
    const char* message = text ? text : "";
    TsTraceHook hook = g_afnHook.load();
    if (hook) hook(handle, level, code, message, arg1, arg2, arg3);
    TsTraceWrite(handle, level, code, message, arg1, arg2, arg3);
    return 0;
}
