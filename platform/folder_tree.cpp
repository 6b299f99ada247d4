// The folder-tree walk of both targets; where it starts is the backend's
// root rule (TsFolderTreeStart).
#include "files.h"
#include "identity.h"
#include "pathsep.h"

namespace {
const size_t kMaxPath = 260;

bool Exists(const std::string& path) { return TsFindFirst(path.c_str(), nullptr) != FALSE; }

bool IsFolder(const std::string& path) {
    BOOL folder = FALSE;
    return TsFindFirst(path.c_str(), &folder) && folder;
}

// Another program may make the same level between the look and the create;
// the level is then there, which is all the walk needs. A create that failed
// for good leaves its own error, not that of the look after it.
bool MakeLevel(const std::string& path) {
    if (Exists(path) || TsCreateDirectory(path.c_str())) return true;
    const DWORD error = TsLastSystemError();
    if (IsFolder(path)) return true;
    TsSetLastSystemError(error);
    return false;
}

BOOL Failed(const std::string& level, std::string* failedLevel) {
    if (failedLevel) *failedLevel = level;
    return FALSE;
}
}  // namespace

std::vector<std::string> TsSplitFolderPath(const std::string& path) { return TsSplitPath(path, TS_PATH_SEP_STR); }

BOOL TsCreateFolderTree(const char* szPath, std::string* failedLevel) {
    if (failedLevel) failedLevel->clear();
    if (szPath == nullptr) return FALSE;
    const std::string path(szPath);
    if (path.size() >= kMaxPath) return Failed(path, failedLevel);
    if (Exists(path)) return TRUE;
    if (TsCreateDirectory(path.c_str()) || IsFolder(path)) return TRUE;

    const std::vector<std::string> pieces = TsSplitFolderPath(path);
    if (pieces.empty()) return Failed(path, failedLevel);
    size_t leading = 0;
    while (leading < path.size() && path[leading] == TS_PATH_SEP) ++leading;
    std::string prefix;
    const size_t first = TsFolderTreeStart(pieces, leading, &prefix);
    // Until the first piece is added the prefix holds only leading
    // separators; after it, a separator goes before each piece. The last byte
    // is never looked at: it may be the trail byte of a double-byte character.
    bool afterPiece = first > 0;
    for (size_t i = first; i < pieces.size(); ++i) {
        if (afterPiece) prefix += TS_PATH_SEP;
        afterPiece = true;
        prefix += pieces[i];
        if (!MakeLevel(prefix)) return Failed(prefix, failedLevel);
    }
    return TRUE;
}
