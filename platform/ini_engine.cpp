#include "ini_engine.h"

#include <string.h>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    size_t e = s.size();
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

enum LineKind { LINE_OTHER, LINE_SECTION, LINE_KEY };

// One line of the text. Offsets are into the whole text; contentEnd stops
// before the line end (LF or CR LF), end is after it.
struct Line {
    size_t begin = 0;
    size_t contentEnd = 0;
    size_t end = 0;
    LineKind kind = LINE_OTHER;
    std::string_view name;  // section name or key, trimmed
    size_t valueBegin = 0;  // key lines: the byte after '='
};

// Walks the text line by line without copying it; only the first '=' or ']'
// of a line is looked for, so a scan is linear in the text's size.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    bool Next(Line* line) {
        if (pos_ >= text_.size()) return false;
        line->begin = pos_;
        const char* base = text_.data();
        const void* nl = memchr(base + pos_, '\n', text_.size() - pos_);
        if (nl) {
            line->end = static_cast<size_t>(static_cast<const char*>(nl) - base) + 1;
            line->contentEnd = line->end - 1;
        } else {
            line->end = text_.size();
            line->contentEnd = text_.size();
        }
        if (line->contentEnd > line->begin && base[line->contentEnd - 1] == '\r') --line->contentEnd;
        pos_ = line->end;
        Classify(line);
        return true;
    }

private:
    void Classify(Line* line) const {
        std::string_view content = text_.substr(line->begin, line->contentEnd - line->begin);
        size_t lead = 0;
        while (lead < content.size() && IsBlank(content[lead])) ++lead;
        line->kind = LINE_OTHER;
        line->name = std::string_view();
        if (lead == content.size()) return;
        if (content[lead] == '[') {
            size_t close = content.find(']', lead + 1);
            if (close == std::string_view::npos) return;
            line->kind = LINE_SECTION;
            line->name = Trim(content.substr(lead + 1, close - lead - 1));
            return;
        }
        if (content[lead] == ';') return;
        size_t eq = content.find('=', lead);
        if (eq == std::string_view::npos) return;
        line->kind = LINE_KEY;
        line->name = Trim(content.substr(lead, eq - lead));
        line->valueBegin = line->begin + eq + 1;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// Where a key is, or where it would go.
struct Position {
    bool sectionFound = false;
    bool keyFound = false;
    Line keyLine;   // when keyFound
    Line lastLine;  // the section line or the section's last key line
};

Position Locate(std::string_view text, std::string_view section, std::string_view key) {
    Position pos;
    section = Trim(section);
    key = Trim(key);
    LineReader reader(text);
    Line line;
    bool inSection = false;
    while (reader.Next(&line)) {
        if (line.kind == LINE_SECTION) {
            // Only the first section of that name counts: leaving it ends the search.
            if (inSection) break;
            if (SameName(line.name, section)) {
                inSection = true;
                pos.sectionFound = true;
                pos.lastLine = line;
            }
        } else if (inSection && line.kind == LINE_KEY) {
            if (SameName(line.name, key)) {
                pos.keyFound = true;
                pos.keyLine = line;
                break;
            }
            pos.lastLine = line;
        }
    }
    return pos;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Text to put before new lines at offset at so that the line before them is
// ended; empty when it already is.
const char* LineEndBefore(const std::string& text, size_t at) {
    if (at == 0 || text[at - 1] == '\n') return "";
    return text[at - 1] == '\r' ? "\n" : "\r\n";
}

}  // namespace

std::string_view TsIniCookValue(std::string_view raw) {
    std::string_view v = Trim(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return v;
}

std::string_view TsIniCookDefault(const char* defaultText) {
    if (!defaultText) return std::string_view();
    std::string_view v(defaultText);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
}

bool TsIniFind(std::string_view text, std::string_view section, std::string_view key, std::string_view* value) {
    Position pos = Locate(text, section, key);
    if (!pos.keyFound) return false;
    if (value) {
        *value = TsIniCookValue(text.substr(pos.keyLine.valueBegin, pos.keyLine.contentEnd - pos.keyLine.valueBegin));
    }
    return true;
}

bool TsIniParseInt(std::string_view value, DWORD* result) {
    if (value.empty()) return false;
    size_t i = 0;
    while (i < value.size() && IsBlank(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) {
        negative = value[i] == '-';
        ++i;
    }
    // Unsigned arithmetic wraps, which keeps exactly the low 32 bits.
    uint32_t n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10u + static_cast<uint32_t>(value[i] - '0');
    }
    if (negative) n = 0u - n;
    *result = n;
    return true;
}

DWORD TsIniCopyOut(std::string_view text, char* buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n) memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

bool TsIniCanWrite(std::string_view section, std::string_view key, std::string_view value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    if (section.find(']') != std::string_view::npos) return false;
    if (key.find('=') != std::string_view::npos) return false;
    std::string_view k = Trim(key);
    if (!k.empty() && (k.front() == '[' || k.front() == ';')) return false;
    return true;
}

bool TsIniSet(std::string* text, std::string_view section, std::string_view key, std::string_view value) {
    if (!TsIniCanWrite(section, key, value)) return false;
    Position pos = Locate(*text, section, key);
    if (pos.keyFound) {
        text->replace(pos.keyLine.valueBegin, pos.keyLine.contentEnd - pos.keyLine.valueBegin, value);
        return true;
    }
    std::string lines;
    size_t at;
    if (pos.sectionFound) {
        at = pos.lastLine.end;
    } else {
        at = text->size();
        lines.append("[").append(section).append("]\r\n");
    }
    lines.append(key).append("=").append(value).append("\r\n");
    lines.insert(0, LineEndBefore(*text, at));
    text->insert(at, lines);
    return true;
}
