// The folder separator of the target (store paths use it, registry paths
// always use the backslash), and the one way paths and account names are
// split, joined and trimmed: reading the text as characters of the system's
// multibyte code page, so the trail byte of a double-byte character (0x5C in
// code page 932, as in 表, bytes 95 5C) is never taken for a separator.
#ifndef TOLVAR_PLATFORM_PATHSEP_H
#define TOLVAR_PLATFORM_PATHSEP_H

#include <stddef.h>

#include <string>
#include <vector>

#include "tool_api.h"

#if defined(_WIN32)
#define TS_PATH_SEP '\\'
#define TS_PATH_SEP_STR "\\"
#else
#define TS_PATH_SEP '/'
#define TS_PATH_SEP_STR "/"
#endif

// The offset of the first character at or after from that is one of
// separators (bytes, each a single-byte character), or npos.
TS_TOOL_API size_t TsFindSeparator(const std::string& text, const char* separators, size_t from = 0);
// The offset of the last such character, or npos.
TS_TOOL_API size_t TsFindLastSeparator(const std::string& text, const char* separators);
// True when the text's last character is one of separators.
TS_TOOL_API bool TsEndsWithSeparator(const std::string& text, const char* separators);
// The text without the separators that end it, keeping its first character.
TS_TOOL_API std::string TsTrimSeparators(const std::string& text, const char* separators);
// folder, a separator unless folder already ends in one (an empty folder
// always gets it), then name.
TS_TOOL_API std::string TsJoinPath(const std::string& folder, const std::string& name, char separator);
// The non-empty pieces between separators.
TS_TOOL_API std::vector<std::string> TsSplitPath(const std::string& path, const char* separators);
// "DOMAIN\NAME": true when one backslash separates two non-empty parts and no
// other backslash follows; the parts go to *domain and *name.
TS_TOOL_API bool TsSplitAccountName(const std::string& samName, std::string* domain, std::string* name);

#endif
