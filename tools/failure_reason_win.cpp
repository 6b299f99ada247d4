/*
 * Keeps the reason in the thread's last-error value alone, so it must be read before another
 * system call replaces it.
 */
#include <windows.h>

#include <string>

#include "TolvarAdmin.h"
#include "failure_reason.h"

void TsClearSystemReason() { SetLastError(0); }

std::string TsSystemReason() {
    const DWORD code = GetLastError();
    if (code == 0) return "the system gave no reason";
    char text[512];
    TsGetSystemErrorText(code, text, sizeof text);
    return text;
}

bool TsHasSystemReason() { return GetLastError() != 0; }
