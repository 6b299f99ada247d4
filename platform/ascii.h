// Byte-wise text rules shared by the parsers, the settings object and the
// tool. Letter case folds for A-Z alone, so the bytes of multibyte characters
// compare as they are, whatever the locale. Pure and header-only.
#ifndef TOLVAR_PLATFORM_ASCII_H
#define TOLVAR_PLATFORM_ASCII_H

#include <string_view>

inline char TsFoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal but for the case of ASCII letters.
inline bool TsEqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (TsFoldAscii(a[i]) != TsFoldAscii(b[i])) return false;
    }
    return true;
}

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
inline int TsHexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hexadecimal digit of the low four bits of value.
inline char TsHexDigit(unsigned value, bool upper = false) {
    return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xFu];
}

// A CR or LF in a name or value would end its line of the file early.
inline bool TsHasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

#endif
