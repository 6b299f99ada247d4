// Linux: each account's map entry is a file in its own home, which no other
// user can write in; there is no shared place to give rights on.
#include "folder_map_access.h"

std::string TsGrantFolderMapAccess(const char*) { return std::string(); }
