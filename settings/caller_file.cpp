/*
 * Reads a named file whole, and on failure words the reason from the read result and the system
 * error.
 */
#include "caller_file.h"

#include "files.h"

bool TsReadCallerFile(const char* path, std::string* bytes, std::string* why) {
    const TsReadResult result = TsReadPlainFile(path, bytes);
    if (result == TS_READ_OK) return true;
    // Fetched first, since the calls below could change it.
    const DWORD error = TsLastSystemError();
    *why = TsReadResultText(result);
    if (result == TS_READ_FAILED && error != 0) *why += ": " + TsSystemReason(error);
    return false;
}
