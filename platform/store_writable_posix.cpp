// POSIX: a store is replaced atomically through a temporary file in its own
// folder, so what decides is whether this user may create and rename entries
// in that folder; the file's own mode bits do not matter.
#include <sys/stat.h>
#include <unistd.h>

#include "store_writable.h"

namespace {
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Parent(const std::string& path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}
}  // namespace

bool TsStoreFileWritable(const std::string& path, bool folderMadeOnDemand, std::string* reason) {
    if (path.empty()) {
        *reason = "the store has no file";
        return false;
    }
    if (IsFolder(path)) {
        *reason = path + " is a folder, not a settings file";
        return false;
    }
    const std::string folder = Parent(path);
    if (IsFolder(folder)) {
        if (access(folder.c_str(), W_OK | X_OK) == 0) return true;
        *reason = "this user may not write in the folder " + folder;
        return false;
    }
    if (!folderMadeOnDemand) {
        *reason = "its folder " + folder + " does not exist (the library does not make it)";
        return false;
    }
    // The first read or write makes the missing levels below the nearest
    // folder that exists.
    std::string existing = folder;
    while (existing != "/" && existing != "." && !Exists(existing)) existing = Parent(existing);
    if (IsFolder(existing) && access(existing.c_str(), W_OK | X_OK) == 0) return true;
    *reason = "its folder " + folder + " does not exist yet, and this user cannot make it: " + existing +
              " is not a folder this user may write in";
    return false;
}
