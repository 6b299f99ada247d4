/*
 * Keeps the reason in errno alone, so it must be read before another call can overwrite it.
 */
#include <errno.h>

#include "TolvarAdmin.h"
#include "failure_reason.h"

void TsClearSystemReason() { errno = 0; }

std::string TsSystemReason() {
    const int error = errno;
    if (error == 0) return "the system gave no reason";
    char text[512];
    TsGetSystemErrorText(static_cast<DWORD>(error), text, sizeof text);
    return text;
}

bool TsHasSystemReason() { return errno != 0; }
