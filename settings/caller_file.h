// Files that a caller names (a file to load): read whole, up to a cap, in
// one place, before any lock is taken.
#ifndef TOLVAR_SETTINGS_CALLER_FILE_H
#define TOLVAR_SETTINGS_CALLER_FILE_H

#include <string>

// The longest file a caller may hand the library.
const size_t kTsCallerFileCap = 1024 * 1024;

// True with the whole file in *bytes; false with the reason in *why (missing,
// a folder, longer than the cap, a read error).
bool TsReadCallerFile(const char* path, std::string* bytes, std::string* why);

#endif
