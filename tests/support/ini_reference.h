// The INI engine's lookup and edit rules written the slow and plain way: cut
// the text into lines, classify each one whole, walk them in order. The
// engine's own search takes shortcuts (it looks only at '[' bytes until the
// section is found, and compares names in place); the tests and the fuzzer
// hold it to this version, which has none.
#ifndef TOLVAR_TESTS_SUPPORT_INI_REFERENCE_H
#define TOLVAR_TESTS_SUPPORT_INI_REFERENCE_H

#include <string>
#include <string_view>

#include "ini_engine.h"

struct IniReferencePlace {
    bool sectionFound = false;
    bool keyFound = false;
    size_t valueBegin = 0, valueEnd = 0;  // the raw value, after '=' to the line end
    size_t insertAt = 0;                  // after the section line or the section's last key line
};

inline std::string_view IniReferenceTrim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

inline bool IniReferenceSameName(std::string_view a, std::string_view b) {
    a = IniReferenceTrim(a);
    b = IniReferenceTrim(b);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

inline IniReferencePlace IniReferenceLocate(std::string_view text, std::string_view section, std::string_view key) {
    IniReferencePlace place;
    bool inSection = false;
    size_t at = 0;
    while (at < text.size()) {
        // A line ends at its first CR or LF; the CRs there and one LF after
        // them are its line end.
        const size_t begin = at;
        size_t end = begin;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        at = end;
        while (at < text.size() && text[at] == '\r') ++at;
        if (at < text.size() && text[at] == '\n') ++at;

        const std::string_view content = text.substr(begin, end - begin);
        const std::string_view line = IniReferenceTrim(content);
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) continue;  // no line of any kind
            if (inSection) return place;                    // the first such section ends here
            if (IniReferenceSameName(line.substr(1, close - 1), section)) {
                place.sectionFound = inSection = true;
                place.insertAt = at;
            }
            continue;
        }
        if (!inSection || line.empty() || line.front() == ';') continue;
        const size_t eq = content.find('=');
        if (eq == std::string_view::npos) continue;
        if (IniReferenceSameName(content.substr(0, eq), key)) {
            place.keyFound = true;
            place.valueBegin = begin + eq + 1;
            place.valueEnd = end;
            return place;
        }
        place.insertAt = at;
    }
    return place;
}

// The value as a lookup gives it, as a view into text: the raw value up to a
// NUL, cooked. False when the key is missing.
inline bool IniReferenceFind(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view* value) {
    const IniReferencePlace place = IniReferenceLocate(text, section, key);
    if (!place.keyFound) return false;
    std::string_view raw = text.substr(place.valueBegin, place.valueEnd - place.valueBegin);
    raw = raw.substr(0, raw.find('\0'));
    *value = TsIniCookValue(raw);
    return true;
}

// The text after an edit the engine accepts (TsIniCanWrite), by the rule
// ini_engine.h states for TsIniSet.
inline std::string IniReferenceSet(std::string text, std::string_view section, std::string_view key,
                                   std::string_view value) {
    const IniReferencePlace place = IniReferenceLocate(text, section, key);
    if (place.keyFound) return text.replace(place.valueBegin, place.valueEnd - place.valueBegin, value);
    const size_t at = place.sectionFound ? place.insertAt : text.size();
    std::string lines;
    if (at > 0 && text[at - 1] != '\n') lines = text[at - 1] == '\r' ? "\n" : "\r\n";
    if (!place.sectionFound) lines.append("[").append(section).append("]\r\n");
    lines.append(key).append("=").append(value).append("\r\n");
    return text.insert(at, lines);
}

#endif
