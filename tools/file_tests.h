// The plain file tests the commands make (whether a store may be written is
// the library's to decide: TolvarIsWritable).
#ifndef TOLVAR_TOOLS_FILE_TESTS_H
#define TOLVAR_TOOLS_FILE_TESTS_H

#include <string>

// Whether the path names a folder, or a file that is no folder.
bool TsIsFolder(const std::string& path);
bool TsIsFile(const std::string& path);

#endif
