// Problem reports over syslog (the journal on systemd machines).
#include <syslog.h>

#include <mutex>

#include "trace.h"

namespace {
// Reports can come from several threads, so this lets one of them run openlog while the others
// wait.
std::once_flag g_onceOpenlog;
}  // namespace

void TsTraceWrite(DWORD handle, DWORD level, DWORD code, const char* text, DWORD arg1, DWORD arg2, DWORD arg3) {
    std::call_once(g_onceOpenlog, [] { openlog("TolvarSettings", LOG_PID, LOG_USER); });
    // The text is an argument, not the format, so percent signs in it are printed as they stand.
    syslog(LOG_USER | LOG_WARNING, "handle %u level %u code 0x%08x (%u, %u, %u): %s", static_cast<unsigned>(handle),
           static_cast<unsigned>(level), static_cast<unsigned>(code), static_cast<unsigned>(arg1),
           static_cast<unsigned>(arg2), static_cast<unsigned>(arg3), text);
}
