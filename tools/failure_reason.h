// The system's own words for a failure, for messages that name a path and
// why it failed ("permission denied", not an error number).
#ifndef TOLVAR_TOOLS_FAILURE_REASON_H
#define TOLVAR_TOOLS_FAILURE_REASON_H

#include <string>

// Forgets the last failure of this thread, so a later reason is that of the
// call made in between.
void TsClearSystemReason();
// The reason of the last failed system call of this thread (errno,
// GetLastError), in lower case; "the system gave no reason" when none.
std::string TsSystemReason();
// Whether the last failed system call of this thread left a reason.
bool TsHasSystemReason();
// Where the registry and the folder map live, and the registry's reasons,
// come from the library (TolvarAdmin.h).

#endif
