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
// The reason a registry call answered code, with where the registry lives
// (Linux: the hive file).
std::string TsRegistryReason(long code);
// Where the registry of the machine is kept, for "looked in" messages.
std::string TsRegistryLocation();
// Where the per-user folder map is kept.
std::string TsFolderMapLocation();

#endif
