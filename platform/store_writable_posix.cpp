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
    std::string folder = Parent(path);
    if (!IsFolder(folder)) {
        *reason = "its folder " + folder + " does not exist" +
                  (folderMadeOnDemand ? " yet (the first read makes it)" : " (the library does not make it)");
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        *reason = "this user may not write in the folder " + folder;
        return false;
    }
    return true;
}
