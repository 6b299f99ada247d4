#include "ini_engine.h"

#include <string.h>

#include "ascii.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    size_t e = s.size();
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

enum LineKind { LINE_OTHER, LINE_SECTION, LINE_KEY };

// One line of the text. Offsets are into the whole text; contentEnd stops
// before the line end, end is after it. A line ends at the first CR or LF, as
// Windows reads it: CR LF, LF and a lone CR each end one, and a run of CRs
// before an LF (a stray CR before CR LF) is one line end.
struct Line {
    size_t begin = 0;
    size_t contentEnd = 0;
    size_t end = 0;
    LineKind kind = LINE_OTHER;
    std::string_view name;  // section name or key, trimmed
    size_t valueBegin = 0;  // key lines: the byte after '='
};

// The offset of the first CR or LF at or after pos, or the text's size. Most
// lines are short, and for them a plain loop beats two memchr calls; a long
// line (a binary value) goes on with memchr.
size_t FindLineBreak(std::string_view text, size_t pos) {
    const char* base = text.data();
    const size_t size = text.size();
    const size_t shortEnd = size - pos > 32 ? pos + 32 : size;
    for (; pos < shortEnd; ++pos) {
        const unsigned char c = static_cast<unsigned char>(base[pos]);
        if (c <= '\r' && (c == '\r' || c == '\n')) return pos;
    }
    if (pos == size) return size;
    const void* lf = memchr(base + pos, '\n', size - pos);
    const size_t stop = lf ? static_cast<size_t>(static_cast<const char*>(lf) - base) : size;
    const void* cr = memchr(base + pos, '\r', stop - pos);
    return cr ? static_cast<size_t>(static_cast<const char*>(cr) - base) : stop;
}

// The offset after the line end that starts at brk (from FindLineBreak).
size_t SkipLineEnd(std::string_view text, size_t brk) {
    while (brk < text.size() && text[brk] == '\r') ++brk;
    if (brk < text.size() && text[brk] == '\n') ++brk;
    return brk;
}

size_t SkipBlanks(std::string_view text, size_t pos) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    return pos;
}

// The line that begins at begin, classified.
void ReadLineAt(std::string_view text, size_t begin, Line* line) {
    line->begin = begin;
    line->contentEnd = FindLineBreak(text, begin);
    line->end = SkipLineEnd(text, line->contentEnd);

    std::string_view content = text.substr(begin, line->contentEnd - begin);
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
    line->valueBegin = begin + eq + 1;
}

// Whether the text at pos is name (ASCII case folded), then blanks, then the
// byte stop; *stopAt is where stop is. A lookup compares names in place with
// this instead of cutting each line into pieces first: name is trimmed and
// holds neither stop nor CR nor LF, so a match cannot run past the line's end
// nor past the line's first stop, and is exactly a line whose trimmed name
// before its first stop is name.
bool NameThen(std::string_view text, size_t pos, std::string_view name, char stop, size_t* stopAt) {
    if (text.size() - pos < name.size()) return false;
    const char* at = text.data() + pos;
    for (size_t i = 0; i < name.size(); ++i) {
        if (TsFoldAscii(at[i]) != TsFoldAscii(name[i])) return false;
    }
    pos = SkipBlanks(text, pos + name.size());
    if (pos == text.size() || text[pos] != stop) return false;
    *stopAt = pos;
    return true;
}

// The offset after the line end of the first section line named section
// (trimmed). Only '[' bytes are looked at, found by memchr, and of those only
// the ones that begin a line, and those only as far as the name goes: the
// sections before the wanted one cost little more than the search for their
// brackets. False when there is none.
bool FindSection(std::string_view text, std::string_view section, size_t* body) {
    // No section line's name holds one of these.
    if (section.find_first_of("]\r\n") != std::string_view::npos) return false;
    const char* base = text.data();
    size_t pos = 0;
    while (pos < text.size()) {
        const void* hit = memchr(base + pos, '[', text.size() - pos);
        if (!hit) return false;
        const size_t open = static_cast<size_t>(static_cast<const char*>(hit) - base);
        pos = open + 1;
        size_t begin = open;
        while (begin > 0 && IsBlank(base[begin - 1])) --begin;
        if (begin != 0 && base[begin - 1] != '\n' && base[begin - 1] != '\r') continue;
        size_t close;
        if (!NameThen(text, SkipBlanks(text, pos), section, ']', &close)) continue;
        *body = SkipLineEnd(text, FindLineBreak(text, close + 1));
        return true;
    }
    return false;
}

// Where a key is, or where it would go.
struct Position {
    bool sectionFound = false;
    bool keyFound = false;
    size_t valueBegin = 0, valueEnd = 0;  // when keyFound: after '=' to the line end
    size_t insertAt = 0;                  // after the section line or the section's last key line
};

// forInsert: track insertAt, which a lookup does not need (it would cost a
// search for '=' in every line of the section).
Position Locate(std::string_view text, std::string_view section, std::string_view key, bool forInsert) {
    Position pos;
    section = Trim(section);
    key = Trim(key);
    size_t at;
    // Only the first section of that name counts.
    if (!FindSection(text, section, &at)) return pos;
    pos.sectionFound = true;
    pos.insertAt = at;
    // No key line's name holds one of these or begins with '[' or ';'.
    const bool findable = key.find_first_of("=\r\n") == std::string_view::npos &&
                          (key.empty() || (key.front() != '[' && key.front() != ';'));
    const char* base = text.data();
    while (at < text.size()) {
        const size_t lead = SkipBlanks(text, at);
        const size_t lineBreak = FindLineBreak(text, lead);
        at = SkipLineEnd(text, lineBreak);
        if (lead == lineBreak) continue;
        const char first = base[lead];
        if (first == '[') {
            // Leaving the section ends the search; a '[' line without ']'
            // is no line of any kind.
            if (memchr(base + lead + 1, ']', lineBreak - lead - 1)) break;
            continue;
        }
        if (first == ';') continue;
        size_t eq;
        if (findable && NameThen(text, lead, key, '=', &eq)) {
            pos.keyFound = true;
            pos.valueBegin = eq + 1;
            pos.valueEnd = lineBreak;
            break;
        }
        if (forInsert && memchr(base + lead, '=', lineBreak - lead)) pos.insertAt = at;
    }
    return pos;
}

// CR and LF would end the line early; a NUL would end the value on reading.
bool HasLineBreakOrNul(std::string_view s) { return TsHasLineBreak(s) || s.find('\0') != std::string_view::npos; }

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

std::string TsIniQuoteValue(std::string_view value) {
    bool quote = false;
    if (!value.empty()) {
        const char first = value.front();
        const char last = value.back();
        quote =
            IsBlank(first) || IsBlank(last) || (value.size() >= 2 && (first == '"' || first == '\'') && last == first);
    }
    if (!quote) return std::string(value);
    std::string text;
    text.reserve(value.size() + 2);
    text += '"';
    text.append(value);
    text += '"';
    return text;
}

std::vector<TsIniLine> TsIniLines(std::string_view text) {
    std::vector<TsIniLine> lines;
    std::string_view section;
    size_t at = 0;
    size_t number = 0;
    while (at < text.size()) {
        Line line;
        ReadLineAt(text, at, &line);
        at = line.end;
        TsIniLine out;
        out.number = ++number;
        const std::string_view content = Trim(text.substr(line.begin, line.contentEnd - line.begin));
        if (line.kind == LINE_SECTION) {
            section = line.name;
            out.kind = TsIniLine::INI_LINE_SECTION;
        } else if (line.kind == LINE_KEY) {
            out.kind = TsIniLine::INI_LINE_KEY;
            out.key = line.name;
            std::string_view raw = text.substr(line.valueBegin, line.contentEnd - line.valueBegin);
            const size_t nul = raw.find('\0');
            if (nul != std::string_view::npos) raw = raw.substr(0, nul);
            out.value = TsIniCookValue(raw);
        } else if (content.empty()) {
            out.kind = TsIniLine::INI_LINE_BLANK;
        } else if (content.front() == ';') {
            out.kind = TsIniLine::INI_LINE_COMMENT;
        }
        out.text = content;
        out.section = section;
        lines.push_back(out);
    }
    return lines;
}

bool TsIniFind(std::string_view text, std::string_view section, std::string_view key, std::string_view* value) {
    const Position pos = Locate(text, section, key, false);
    if (!pos.keyFound) return false;
    if (value) {
        std::string_view raw = text.substr(pos.valueBegin, pos.valueEnd - pos.valueBegin);
        // The value ends at a NUL, as it does for Windows' C strings.
        size_t nul = raw.find('\0');
        if (nul != std::string_view::npos) raw = raw.substr(0, nul);
        *value = TsIniCookValue(raw);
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
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) return false;
    if (section.find(']') != std::string_view::npos) return false;
    if (key.find('=') != std::string_view::npos) return false;
    std::string_view k = Trim(key);
    if (!k.empty() && (k.front() == '[' || k.front() == ';')) return false;
    return true;
}

bool TsIniSet(std::string* text, std::string_view section, std::string_view key, std::string_view value) {
    bool changed;
    return TsIniSet(text, section, key, value, &changed);
}

bool TsIniSet(std::string* text, std::string_view section, std::string_view key, std::string_view value,
              bool* changed) {
    *changed = false;
    if (!TsIniCanWrite(section, key, value)) return false;
    const Position pos = Locate(*text, section, key, true);
    if (pos.keyFound) {
        const size_t length = pos.valueEnd - pos.valueBegin;
        if (std::string_view(*text).substr(pos.valueBegin, length) == value) return true;
        text->replace(pos.valueBegin, length, value);
        *changed = true;
        return true;
    }
    *changed = true;
    std::string lines;
    size_t at;
    if (pos.sectionFound) {
        at = pos.insertAt;
    } else {
        at = text->size();
        lines.append("[").append(section).append("]\r\n");
    }
    lines.append(key).append("=").append(value).append("\r\n");
    lines.insert(0, LineEndBefore(*text, at));
    text->insert(at, lines);
    return true;
}

bool TsIniIsUtf16(std::string_view bytes) { return bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE'; }

namespace {

void AppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUtf16(uint32_t unit, std::string* out) {
    out->push_back(static_cast<char>(unit & 0xFF));
    out->push_back(static_cast<char>(unit >> 8));
}

}  // namespace

bool TsIniFromUtf16(std::string_view bytes, std::string* text) {
    text->clear();
    if (!TsIniIsUtf16(bytes)) return false;
    text->reserve(bytes.size() / 2);
    bool exact = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t units = (bytes.size() - 2) / 2;
    if ((bytes.size() & 1) != 0) exact = false;
    auto unitAt = [p](size_t i) { return static_cast<uint32_t>(p[2 + 2 * i] | (p[3 + 2 * i] << 8)); };
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unitAt(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), text);
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            text->push_back('?');
            exact = false;
            continue;
        }
        AppendUtf8(u, text);
    }
    if ((bytes.size() & 1) != 0) text->push_back('?');
    return exact;
}

namespace {

// The code point of the UTF-8 sequence at text[*i], advancing *i past it;
// false for anything that is no UTF-8 (a stray or cut sequence, an overlong
// form, an encoded surrogate, a value past U+10FFFF).
bool NextCodePoint(std::string_view text, size_t* i, uint32_t* codePoint) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    uint32_t c = p[*i];
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
        len = 1;
        cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return false;
    }
    if (*i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
        if ((p[*i + k] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (p[*i + k] & 0x3F);
    }
    static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    *i += len;
    *codePoint = cp;
    return true;
}

}  // namespace

bool TsIniIsUtf8(std::string_view text) {
    uint32_t cp;
    for (size_t i = 0; i < text.size();) {
        if (!NextCodePoint(text, &i, &cp)) return false;
    }
    return true;
}

bool TsIniToUtf16(std::string_view text, std::string* bytes) {
    bytes->clear();
    bytes->reserve(2 + text.size() * 2);
    bytes->append("\xFF\xFE", 2);
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        if (!NextCodePoint(text, &i, &cp)) return false;
        if (cp >= 0x10000) {
            AppendUtf16(0xD800 + ((cp - 0x10000) >> 10), bytes);
            AppendUtf16(0xDC00 + ((cp - 0x10000) & 0x3FF), bytes);
        } else {
            AppendUtf16(cp, bytes);
        }
    }
    return true;
}

bool TsIniCanWriteUtf16(std::string_view section, std::string_view key, std::string_view value) {
    return TsIniCanWrite(section, key, value) && TsIniIsUtf8(section) && TsIniIsUtf8(key) && TsIniIsUtf8(value);
}

bool TsIniSetUtf16(std::string* bytes, std::string_view section, std::string_view key, std::string_view value,
                   bool* changed) {
    *changed = false;
    if (!TsIniCanWriteUtf16(section, key, value)) return false;
    std::string text;
    if (!TsIniFromUtf16(*bytes, &text)) return false;
    bool edited = false;
    if (!TsIniSet(&text, section, key, value, &edited)) return false;
    if (!edited) return true;
    // Whole pieces of UTF-8 go in at character boundaries (after '=' or a
    // line end), so this cannot fail; were it to, the file stays as it was.
    std::string out;
    if (!TsIniToUtf16(text, &out)) return false;
    bytes->swap(out);
    *changed = true;
    return true;
}
