// Files that a caller names (a file to load): read whole in one place,
// before any lock is taken.
#ifndef TOLVAR_SETTINGS_CALLER_FILE_H
#define TOLVAR_SETTINGS_CALLER_FILE_H

#include <string>

// True with the whole file in *bytes; false with the reason in *why. Read as
// every whole file is (TsReadPlainFile): a plain file only, never waiting on a
// FIFO or device, at most kTsMaxFileBytes.
bool TsReadCallerFile(const char* path, std::string* bytes, std::string* why);

#endif
