/*
 * Splits, joins and trims paths and account names on top of one forward walk over whole
 * characters. The two find functions run that walk, and the other helpers get their offsets from
 * them, so a separator test made elsewhere on raw bytes could disagree with these results.
 */
#include "pathsep.h"

#include <string.h>

#include "identity.h"

namespace {

// strchr also matches the terminating zero, so without the first test a NUL inside the text would
// count as a separator.
bool IsOneOf(char c, const char* separators) { return c != '\0' && strchr(separators, c) != nullptr; }

// Calls visit(offset) for the start of every character of the text; a lead
// byte with a byte after it takes that byte along.
template <typename Visit>
void ForEachCharacter(const std::string& text, Visit visit) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!visit(i)) return;
        // A lead byte that ends the text stands alone.
        if (TsIsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ++i;
    }
}

}  // namespace

size_t TsFindSeparator(const std::string& text, const char* separators, size_t from) {
    size_t found = std::string::npos;
    ForEachCharacter(text, [&](size_t i) {
        // The walk starts at 0 even when from is larger, since only the bytes before an offset
        // tell whether it starts a character.
        if (i >= from && IsOneOf(text[i], separators)) {
            found = i;
            return false;
        }
        return true;
    });
    return found;
}

size_t TsFindLastSeparator(const std::string& text, const char* separators) {
    size_t found = std::string::npos;
    ForEachCharacter(text, [&](size_t i) {
        if (IsOneOf(text[i], separators)) found = i;
        return true;
    });
    return found;
}

bool TsEndsWithSeparator(const std::string& text, const char* separators) {
    if (text.empty()) return false;
    const size_t last = TsFindLastSeparator(text, separators);
    return last != std::string::npos && last + 1 == text.size();
}

std::string TsTrimSeparators(const std::string& text, const char* separators) {
    // One byte is kept, so "///" becomes "/" and not an empty path.
    std::string out = text;
    while (out.size() > 1 && TsEndsWithSeparator(out, separators)) out.pop_back();
    return out;
}

std::string TsJoinPath(const std::string& folder, const std::string& name, char separator) {
    const char separators[2] = {separator, '\0'};
    std::string out = folder;
    // An empty folder gets the separator too: "" and "a" give "/a".
    if (!TsEndsWithSeparator(out, separators)) out += separator;
    return out + name;
}

std::vector<std::string> TsSplitPath(const std::string& path, const char* separators) {
    std::vector<std::string> pieces;
    size_t begin = 0;
    for (;;) {
        const size_t at = TsFindSeparator(path, separators, begin);
        const size_t end = at == std::string::npos ? path.size() : at;
        // Empty pieces are dropped: "/a//b/" gives "a" and "b".
        if (end > begin) pieces.push_back(path.substr(begin, end - begin));
        if (at == std::string::npos) return pieces;
        begin = at + 1;
    }
}

bool TsSplitAccountName(const std::string& samName, std::string* domain, std::string* name) {
    const size_t split = TsFindSeparator(samName, "\\");
    if (split == std::string::npos || split == 0 || split + 1 == samName.size()) return false;
    // Exactly one backslash with text on both sides is accepted; otherwise the outputs stay
    // untouched.
    if (TsFindSeparator(samName, "\\", split + 1) != std::string::npos) return false;
    if (domain) *domain = samName.substr(0, split);
    if (name) *name = samName.substr(split + 1);
    return true;
}
