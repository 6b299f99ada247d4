#include "caller_file.h"

#include "files.h"

bool TsReadCallerFile(const char* path, std::string* bytes, std::string* why) {
    bytes->clear();
    TsFileHandle file = TsOpenRead(path);
    if (!file) {
        *why = "cannot be opened for reading (missing, a folder, or not readable by this user)";
        return false;
    }
    // One byte past the cap tells a file at the cap from a longer one.
    char block[64 * 1024];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!TsReadFile(file, block, sizeof block, &got)) {
            *why = "could not be read";
            ok = false;
            break;
        }
        bytes->append(block, got);
        if (bytes->size() > kTsCallerFileCap) {
            *why = "is longer than " + std::to_string(kTsCallerFileCap) + " bytes";
            ok = false;
            break;
        }
        if (got < sizeof block) break;
    }
    TsCloseFile(file);
    if (!ok) bytes->clear();
    return ok;
}
