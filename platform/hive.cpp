#include "hive.h"

#include <stdio.h>

#include <string_view>

#include "ascii.h"
#include "ini_engine.h"

namespace {

const char kRootName[] = "HKEY_LOCAL_MACHINE";
const char kHeader4[] = "REGEDIT4";
const char kHeader5[] = "Windows Registry Editor Version 5.00";
const unsigned long kTypeSz = 1;
const unsigned long kTypeExpandSz = 2;
const unsigned long kTypeBinary = 3;
const unsigned long kTypeDword = 4;
const unsigned long kTypeMultiSz = 7;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

size_t SkipBlanks(std::string_view s, size_t pos) {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    return pos;
}

bool IsHexDigit(char c) { return TsHexDigitValue(c) >= 0; }

// Nothing but blanks, or a comment, from pos on: what may follow a value.
bool EndsHere(std::string_view s, size_t pos) {
    pos = SkipBlanks(s, pos);
    return pos == s.size() || s[pos] == ';';
}

// One line of the text: content from begin to contentEnd, its line end up to
// end. CR LF, LF and a lone CR each end a line, as the registry editor reads
// them.
struct LineSpan {
    size_t begin, contentEnd, end;
};

std::vector<LineSpan> SplitLines(std::string_view text) {
    std::vector<LineSpan> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t br = text.find_first_of("\r\n", pos);
        if (br == std::string_view::npos) {
            lines.push_back({pos, text.size(), text.size()});
            break;
        }
        size_t end = br + 1;
        if (text[br] == '\r' && end < text.size() && text[end] == '\n') ++end;
        lines.push_back({pos, br, end});
        pos = end;
    }
    return lines;
}

// A quoted text starting at s[*pos] == '"', with the registry editor's
// escapes: \\ and \" for themselves, \n and \r for LF and CR; \0 makes the
// text unreadable and a backslash before any other character is dropped.
bool ParseQuoted(std::string_view s, size_t* pos, std::string* out) {
    out->clear();
    for (size_t i = *pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c == '\\') {
            if (++i == s.size()) return false;
            c = s[i];
            if (c == '0') return false;
            if (c == 'n') c = '\n';
            if (c == 'r') c = '\r';
        }
        out->push_back(c);
    }
    return false;
}

// Up to eight hex digits from s[*pos], as the registry editor's number
// reader takes them; false for none or too many.
bool ParseHexNumber(std::string_view s, size_t* pos, size_t maxDigits, unsigned long* value) {
    size_t i = *pos;
    unsigned long v = 0;
    while (i < s.size() && IsHexDigit(s[i])) {
        if (i - *pos == maxDigits) return false;
        v = (v << 4) | static_cast<unsigned long>(TsHexDigitValue(s[i]));
        ++i;
    }
    if (i == *pos) return false;
    *pos = i;
    *value = v & 0xFFFFFFFFUL;
    return true;
}

enum HexResult { HEX_DONE, HEX_MORE, HEX_BAD };

// Comma-separated bytes from s[pos]: each may have blanks before it, a "0x"
// and leading zeros, and must be at most ff; a trailing comma, blanks and a
// comment may end the list, and a backslash wraps it onto the next line. The
// editor takes blanks after a trailing comma on a value's first line, not on
// the lines it wraps onto.
HexResult ParseHexList(std::string_view s, size_t pos, bool firstLine, std::string* out, size_t* wrapAt) {
    if (pos == s.size()) return HEX_DONE;
    for (;;) {
        size_t i = SkipBlanks(s, pos);
        if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && i + 2 < s.size() &&
            IsHexDigit(s[i + 2])) {
            i += 2;
        }
        const size_t digits = i;
        unsigned long byte = 0;
        while (i < s.size() && IsHexDigit(s[i])) {
            byte = (byte << 4) | static_cast<unsigned long>(TsHexDigitValue(s[i]));
            if (byte > 0xFF) return HEX_BAD;
            ++i;
        }
        if (i == digits) {
            i = SkipBlanks(s, pos);
            if (i < s.size() && s[i] == '\\') {
                *wrapAt = i;
                return HEX_MORE;
            }
            if (i < s.size() && s[i] == ';') return HEX_DONE;
            return pos == s.size() || (firstLine && i == s.size()) ? HEX_DONE : HEX_BAD;
        }
        out->push_back(static_cast<char>(byte));
        if (i == s.size()) return HEX_DONE;
        if (s[i] == ',') {
            pos = i + 1;
            if (pos == s.size()) return HEX_DONE;
            continue;
        }
        i = SkipBlanks(s, i);
        if (i == s.size() || s[i] == ';') return HEX_DONE;
        if (s[i] == '\\') {
            *wrapAt = i;
            return HEX_MORE;
        }
        return HEX_BAD;
    }
}

// The names of a key line's path below the root: empty names (doubled
// backslashes, one at the end) are passed over, as the registry does when it
// opens the key. False for a name that is too long or a path too deep.
bool SplitKeyLinePath(std::string_view path, std::vector<std::string>* names) {
    names->clear();
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t slash = path.find('\\', begin);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > begin) {
            if (slash - begin > kTsHiveMaxKeyNameLength || names->size() == kTsHiveMaxDepth) return false;
            names->emplace_back(path.substr(begin, slash - begin));
        }
        begin = slash + 1;
    }
    return true;
}

// "HKEY_LOCAL_MACHINE\..." into the names below the root; false for another
// root or a path that cannot be opened.
bool ParseKeyPath(std::string_view path, std::vector<std::string>* names) {
    const size_t slash = path.find('\\');
    if (!TsEqualIgnoringAsciiCase(path.substr(0, slash), kRootName)) return false;
    if (slash == std::string_view::npos) {
        names->clear();
        return true;
    }
    return SplitKeyLinePath(path.substr(slash + 1), names);
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string HexData(unsigned long type, const std::string& bytes) {
    char buf[32];
    std::string out;
    if (type == kTypeBinary) {
        out = "hex:";
    } else {
        snprintf(buf, sizeof buf, "hex(%lx):", type & 0xFFFFFFFFUL);
        out = buf;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(',');
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        out.push_back(TsHexDigit(b >> 4));
        out.push_back(TsHexDigit(b));
    }
    return out;
}

// The line of a value, without its line end.
std::string RenderValue(const TsHiveValue& v) {
    std::string out = v.name.empty() ? std::string("@") : Quote(v.name);
    out += '=';
    switch (v.form) {
        case TsHiveValue::FORM_STRING:
            // Line breaks stand as \n and \r, as they were read; the library's
            // own texts with line breaks are hex(1) (TsHiveTextValue), which
            // every editor reads.
            if (v.type == kTypeSz) {
                out += Quote(v.data);
            } else {
                out += HexData(v.type, v.data + std::string(1, '\0'));
            }
            break;
        case TsHiveValue::FORM_DWORD:
            if (v.data.size() == 4) {
                unsigned long n = 0;
                for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
                char buf[32];
                snprintf(buf, sizeof buf, "dword:%08lx", n);
                out += buf;
            } else {
                out += HexData(v.type, v.data);
            }
            break;
        case TsHiveValue::FORM_HEX:
            out += HexData(v.type, v.data);
            break;
    }
    return out;
}

}  // namespace

bool TsHiveNamesEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // From the end: sibling names ("user1", "user2", ...) tend to differ last.
    for (size_t i = a.size(); i-- > 0;) {
        if (TsFoldAscii(a[i]) != TsFoldAscii(b[i])) return false;
    }
    return true;
}

namespace {
// Below this many children a scan is cheaper than keeping an index.
const size_t kIndexFrom = 16;

std::string FoldName(const std::string& name) {
    std::string folded(name);
    for (char& c : folded) c = TsFoldAscii(c);
    return folded;
}
}  // namespace

void TsHiveKey::IndexChildren() const {
    m_mapChildIndex.clear();
    m_mapChildIndex.reserve(subkeys.size());
    // The first of two equal names wins, as a scan would find it.
    for (size_t i = 0; i < subkeys.size(); ++i) m_mapChildIndex.emplace(FoldName(subkeys[i].name), i);
}

TsHiveKey* TsHiveKey::FindChild(const std::string& childName) {
    if (subkeys.size() < kIndexFrom) {
        for (TsHiveKey& k : subkeys) {
            if (TsHiveNamesEqual(k.name, childName)) return &k;
        }
        return nullptr;
    }
    if (m_mapChildIndex.size() != subkeys.size()) IndexChildren();
    auto it = m_mapChildIndex.find(FoldName(childName));
    if (it == m_mapChildIndex.end()) return nullptr;
    if (it->second < subkeys.size() && TsHiveNamesEqual(subkeys[it->second].name, childName)) {
        return &subkeys[it->second];
    }
    // The children were changed behind the index: look again, afresh.
    IndexChildren();
    it = m_mapChildIndex.find(FoldName(childName));
    return it == m_mapChildIndex.end() ? nullptr : &subkeys[it->second];
}

const TsHiveKey* TsHiveKey::FindChild(const std::string& childName) const {
    return const_cast<TsHiveKey*>(this)->FindChild(childName);
}

TsHiveKey& TsHiveKey::ChildOrCreate(const std::string& childName, bool* created) {
    if (TsHiveKey* existing = FindChild(childName)) {
        if (created) *created = false;
        return *existing;
    }
    const bool indexed = !m_mapChildIndex.empty() && m_mapChildIndex.size() == subkeys.size();
    subkeys.push_back(TsHiveKey());
    subkeys.back().name = childName;
    if (indexed) m_mapChildIndex.emplace(FoldName(childName), subkeys.size() - 1);
    if (created) *created = true;
    return subkeys.back();
}

bool TsHiveKey::RemoveChild(const std::string& childName) {
    for (size_t i = 0; i < subkeys.size(); ++i) {
        if (TsHiveNamesEqual(subkeys[i].name, childName)) {
            subkeys.erase(subkeys.begin() + static_cast<std::ptrdiff_t>(i));
            m_mapChildIndex.clear();
            return true;
        }
    }
    return false;
}

const TsHiveValue* TsHiveKey::FindValue(const std::string& valueName) const {
    for (const TsHiveValue& v : values) {
        if (TsHiveNamesEqual(v.name, valueName)) return &v;
    }
    return nullptr;
}

bool TsHiveKey::PutValue(const TsHiveValue& value) {
    for (TsHiveValue& v : values) {
        if (TsHiveNamesEqual(v.name, value.name)) {
            if (v.type == value.type && v.data == value.data && v.form == value.form) return false;
            v.type = value.type;
            v.data = value.data;
            v.form = value.form;
            return true;
        }
    }
    values.push_back(value);
    return true;
}

bool TsHiveKey::RemoveValue(const std::string& valueName) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (TsHiveNamesEqual(values[i].name, valueName)) {
            values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

bool TsHiveSplitPath(const std::string& path, std::vector<std::string>* names) {
    names->clear();
    if (path.empty()) return true;
    size_t begin = 0;
    for (;;) {
        size_t slash = path.find('\\', begin);
        std::string name = path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        bool last = slash == std::string::npos || slash + 1 == path.size();
        if (name.empty() || name.size() > kTsHiveMaxKeyNameLength || TsHasLineBreak(name)) {
            names->clear();
            return false;
        }
        names->push_back(name);
        if (names->size() > kTsHiveMaxDepth) {
            names->clear();
            return false;
        }
        if (last) return true;
        begin = slash + 1;
    }
}

TsHiveKey* TsHiveFind(TsHiveKey& root, const std::vector<std::string>& names) {
    TsHiveKey* key = &root;
    for (const std::string& n : names) {
        key = key->FindChild(n);
        if (!key) return nullptr;
    }
    return key;
}

const TsHiveKey* TsHiveFind(const TsHiveKey& root, const std::vector<std::string>& names) {
    return TsHiveFind(const_cast<TsHiveKey&>(root), names);
}

TsHiveKey& TsHiveCreate(TsHiveKey& root, const std::vector<std::string>& names, bool* created) {
    TsHiveKey* key = &root;
    bool any = false;
    for (const std::string& n : names) {
        bool made = false;
        key = &key->ChildOrCreate(n, &made);
        any = any || made;
    }
    if (created) *created = any;
    return *key;
}

TsHiveValue TsHiveTextValue(const std::string& name, unsigned long type, const std::string& text) {
    TsHiveValue v;
    v.name = name;
    v.type = type;
    if (type == kTypeSz && !TsHasLineBreak(text)) {
        v.form = TsHiveValue::FORM_STRING;
        v.data = text;
    } else {
        v.form = TsHiveValue::FORM_HEX;
        v.data = text + std::string(1, '\0');
    }
    return v;
}

TsHiveValue TsHiveDwordValue(const std::string& name, unsigned long value) {
    TsHiveValue v;
    v.name = name;
    v.type = kTypeDword;
    v.form = TsHiveValue::FORM_DWORD;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return v;
}

namespace {

// One pass over the lines, in the registry editor's order: a key line opens
// (creates) a key or, with '-', deletes one; each value line sets or, with
// '=-', deletes a value of the open key; anything it cannot read is passed
// over. The parse notes where each key's blocks and each value's lines are,
// for the writer.
class HiveReader {
public:
    HiveReader(std::string_view text, TsHiveKey* root, TsHiveParseInfo* out)
        : m_strText(text), m_vecLines(SplitLines(text)), m_pRoot(root), m_pOut(out) {}

    void Run() {
        size_t i = 0;
        if (!m_vecLines.empty()) {
            std::string_view first = Content(0);
            if (!m_pOut->utf16 && first.substr(0, 3) == "\xEF\xBB\xBF") first.remove_prefix(3);
            if (first == kHeader4 || first == kHeader5) {
                m_pOut->header = true;
                m_pOut->version = first == kHeader4 ? 4 : 5;
                i = 1;
            }
        }
        for (; i < m_vecLines.size(); ++i) {
            const std::string_view line = Content(i);
            const size_t at = SkipBlanks(line, 0);
            if (at == line.size() || line[at] == ';') continue;
            if (line[at] == '[') {
                KeyLine(line.substr(at), i);
            } else if (line[at] == '@' || line[at] == '"') {
                m_nLead = at;
                i = ValueLine(line.substr(at), i);
            } else {
                ++m_pOut->skippedLines;
            }
        }
        CloseBlock(m_vecLines.empty() ? 0 : m_vecLines.size() - 1);
    }

private:
    std::string_view Content(size_t i) const {
        return m_strText.substr(m_vecLines[i].begin, m_vecLines[i].contentEnd - m_vecLines[i].begin);
    }

    // The block of the open key ends before line i.
    void CloseBlock(size_t last) {
        if (m_pCurrent) {
            m_pCurrent->blocks.emplace_back(m_nBlockStart, last);
            m_pCurrent->insertAfter = m_nLastValueLine;
        }
        m_pCurrent = nullptr;
    }

    void KeyLine(std::string_view line, size_t i) {
        const size_t close = line.rfind(']');
        // No key line at all: the key open before it stays open.
        if (close == std::string_view::npos) {
            ++m_pOut->skippedLines;
            return;
        }
        if (i > 0) CloseBlock(i - 1);
        std::vector<std::string> names;
        std::string_view inner = line.substr(1, close - 1);
        if (!inner.empty() && inner[0] == '-') {
            // A deletion of a key of this root takes the key away; one of
            // another root is none of this hive's business.
            if (ParseKeyPath(inner.substr(1), &names) && !names.empty()) {
                std::vector<std::string> parent(names.begin(), names.end() - 1);
                if (TsHiveKey* p = TsHiveFind(*m_pRoot, parent)) p->RemoveChild(names.back());
            }
            return;
        }
        if (!ParseKeyPath(inner, &names)) {
            ++m_pOut->skippedLines;
            return;
        }
        m_pCurrent = &TsHiveCreate(*m_pRoot, names, nullptr);
        m_nBlockStart = i;
        m_nLastValueLine = i;
    }

    // Returns the index of the value's last line (a wrapped value is several).
    size_t ValueLine(std::string_view line, size_t first) {
        TsHiveValue value;
        size_t pos = 0;
        bool named = true;
        if (line[0] == '@') {
            pos = 1;
        } else {
            named = ParseQuoted(line, &pos, &value.name);
        }
        if (named) pos = SkipBlanks(line, pos);
        if (!named || pos == line.size() || line[pos] != '=') {
            if (m_pCurrent) m_nLastValueLine = first;
            ++m_pOut->skippedLines;
            return first;
        }
        pos = SkipBlanks(line, pos + 1);
        size_t last = first;
        bool ok = false;
        bool remove = false;
        if (pos < line.size() && line[pos] == '-') {
            ok = remove = EndsHere(line, pos + 1);
        } else if (pos < line.size() && line[pos] == '"') {
            ok = ParseQuoted(line, &pos, &value.data) && EndsHere(line, pos);
            value.type = kTypeSz;
            value.form = TsHiveValue::FORM_STRING;
        } else if (line.compare(pos, 6, "dword:") == 0) {
            ok = Dword(line, SkipBlanks(line, pos + 6), &value);
        } else if (line.compare(pos, 4, "hex:") == 0) {
            value.type = kTypeBinary;
            ok = Hex(line, pos + 4, first, &last, &value);
        } else if (line.compare(pos, 4, "hex(") == 0) {
            size_t at = SkipBlanks(line, pos + 4);
            unsigned long type = 0;
            if (ParseHexNumber(line, &at, 8, &type) && line.compare(at, 2, "):") == 0) {
                value.type = type;
                ok = Hex(line, at + 2, first, &last, &value);
            }
        }
        // New values go below every value line of the block, read or not.
        if (m_pCurrent) m_nLastValueLine = last;
        if (!ok || !m_pCurrent) {
            ++m_pOut->skippedLines;
            return last;
        }
        if (remove) {
            m_pCurrent->RemoveValue(value.name);
            return last;
        }
        value.firstLine = first;
        value.lastLine = last;
        for (TsHiveValue& v : m_pCurrent->values) {
            if (TsHiveNamesEqual(v.name, value.name)) {
                value.name = v.name;
                v = value;
                return last;
            }
        }
        m_pCurrent->values.push_back(value);
        return last;
    }

    static bool Dword(std::string_view line, size_t pos, TsHiveValue* value) {
        if (pos == line.size()) return false;
        unsigned long v = 0;
        size_t end = pos;
        // No digits before a comment reads as 0, as the editor has it.
        if (IsHexDigit(line[pos]) && !ParseHexNumber(line, &end, 8, &v)) return false;
        if (!EndsHere(line, end)) return false;
        value->type = kTypeDword;
        value->form = TsHiveValue::FORM_DWORD;
        value->data.clear();
        for (int i = 0; i < 4; ++i) value->data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return true;
    }

    // The bytes from line[pos], following the wraps: blank and comment lines
    // inside a wrap are passed over, a line that does not open with a hex
    // digit spoils the value (and is taken with it), and the end of the text
    // ends it with what was read.
    bool Hex(std::string_view line, size_t pos, size_t first, size_t* last, TsHiveValue* value) {
        value->form = TsHiveValue::FORM_HEX;
        value->data.clear();
        size_t wrapAt = 0;
        HexResult r = ParseHexList(line, pos, true, &value->data, &wrapAt);
        // line starts after the first line's leading blanks.
        wrapAt += m_nLead;
        size_t i = first;
        while (r == HEX_MORE) {
            const size_t wrapLine = i;
            const size_t wrapOffset = wrapAt;
            for (++i; i < m_vecLines.size(); ++i) {
                const std::string_view next = Content(i);
                const size_t at = SkipBlanks(next, 0);
                if (at == next.size() || next[at] == ';') continue;
                *last = i;
                if (!IsHexDigit(next[at])) return false;
                r = ParseHexList(next, at, false, &value->data, &wrapAt);
                break;
            }
            if (i == m_vecLines.size()) {
                *last = m_vecLines.size() - 1;
                m_pOut->openWrap = m_vecLines[wrapLine].begin + wrapOffset;
                break;
            }
        }
        if (r == HEX_BAD) return false;
        if (m_pOut->utf16) Utf16Text(value);
        return true;
    }

    // In a UTF-16 file the text types hold UTF-16LE; the library's texts
    // are UTF-8. Bytes without an exact UTF-8 form stay as they are.
    static void Utf16Text(TsHiveValue* value) {
        if (value->type != kTypeSz && value->type != kTypeExpandSz && value->type != kTypeMultiSz) return;
        std::string text;
        if (TsIniFromUtf16("\xFF\xFE" + value->data, &text)) value->data = text;
    }

    const std::string_view m_strText;
    const std::vector<LineSpan> m_vecLines;
    TsHiveKey* m_pRoot;
    TsHiveParseInfo* m_pOut;
    TsHiveKey* m_pCurrent = nullptr;
    size_t m_nBlockStart = 0;
    size_t m_nLastValueLine = 0;
    size_t m_nLead = 0;  // blanks before the value line being read
};

// The edits that carry one tree's changes into the text of another.
class HiveWriter {
public:
    HiveWriter(const std::string& text, const TsHiveParseInfo& info)
        : m_strText(text), m_stInfo(info), m_vecLines(SplitLines(text)) {
        const size_t n = m_vecLines.size();
        m_vecReplace.resize(n);
        m_vecReplaced.resize(n);
        m_vecRemoved.resize(n);
        m_vecAfter.resize(n);
        if (n > 0 && m_vecLines[0].end > m_vecLines[0].contentEnd) {
            m_strEol = text.substr(m_vecLines[0].contentEnd, m_vecLines[0].end - m_vecLines[0].contentEnd);
        }
    }

    void Diff(const TsHiveKey* old, const TsHiveKey& now, const std::string& path) {
        std::string added;
        for (const TsHiveValue& v : now.values) {
            const TsHiveValue* was = old ? old->FindValue(v.name) : nullptr;
            if (was && was->type == v.type && was->data == v.data && was->form == v.form) continue;
            if (was && was->firstLine != kTsHiveNoLine) {
                Replace(was->firstLine, was->lastLine, RenderValue(v));
            } else {
                added += RenderValue(v) + EolAfter(old ? old->insertAfter : kTsHiveNoLine);
            }
        }
        if (old) {
            for (const TsHiveValue& v : old->values) {
                if (!now.FindValue(v.name) && v.firstLine != kTsHiveNoLine) {
                    Replace(v.firstLine, v.lastLine, (v.name.empty() ? std::string("@") : Quote(v.name)) + "=-");
                }
            }
        }
        const bool fresh = !old || old->insertAfter == kTsHiveNoLine;
        if (!added.empty() && !fresh) {
            m_vecAfter[old->insertAfter] += added;
        } else if (!added.empty() || (!old && now.subkeys.empty())) {
            // A key of its own, unless its subkeys' lines make it anyway.
            m_vecTail.push_back("[" + path + "]");
            for (const TsHiveValue& v : now.values) {
                const TsHiveValue* was = old ? old->FindValue(v.name) : nullptr;
                if (!was || was->firstLine == kTsHiveNoLine) m_vecTail.push_back(RenderValue(v));
            }
            m_vecTail.push_back(std::string());
        }
        for (const TsHiveKey& child : now.subkeys) {
            Diff(old ? old->FindChild(child.name) : nullptr, child, path + "\\" + child.name);
        }
        if (old) {
            for (const TsHiveKey& child : old->subkeys) {
                if (!now.FindChild(child.name)) Remove(child);
            }
        }
    }

    std::string Result() const {
        const size_t n = m_vecLines.size();
        // Anything behind the last line must not continue a wrap left open.
        const bool extended = !m_vecTail.empty() || (n > 0 && !m_vecAfter[n - 1].empty());
        size_t openWrap = extended ? m_stInfo.openWrap : kTsHiveNoLine;
        std::string out;
        out.reserve(m_strText.size() + 64 * (m_vecTail.size() + 1));
        bool lastBlank = false;
        bool lastEnded = true;
        for (size_t i = 0; i < n; ++i) {
            const LineSpan& l = m_vecLines[i];
            if (m_vecRemoved[i]) continue;
            if (m_vecReplaced[i]) {
                out += m_vecReplace[i];
                if (openWrap >= l.begin && openWrap < l.end) openWrap = kTsHiveNoLine;
            } else if (openWrap >= l.begin && openWrap < l.end) {
                // Where the reader found the backslash a comment ends the
                // list as well, and what followed it stays passed over.
                out.append(m_strText, l.begin, openWrap - l.begin);
                out += ';';
                out.append(m_strText, openWrap + 1, l.end - openWrap - 1);
            } else {
                out.append(m_strText, l.begin, l.end - l.begin);
            }
            lastEnded = !out.empty() && (out.back() == '\n' || out.back() == '\r');
            lastBlank = l.contentEnd == l.begin;
            if (!m_vecAfter[i].empty()) {
                if (!lastEnded) out += m_strEol;
                out += m_vecAfter[i];
                lastEnded = true;
                lastBlank = false;
            }
        }
        if (!m_vecTail.empty()) {
            // In the line end the text ends with, so a lone CR does not meet
            // an LF and become one CR LF.
            std::string eol = m_strEol;
            if (lastEnded && out.back() == '\r') {
                eol = "\r";
            } else if (lastEnded) {
                eol = out.size() >= 2 && out[out.size() - 2] == '\r' ? "\r\n" : "\n";
            } else {
                out += eol;
            }
            if (!lastBlank) out += eol;
            for (const std::string& line : m_vecTail) out += line + eol;
        }
        return out;
    }

private:
    // The line end of line i, or the file's own for new lines.
    std::string EolAfter(size_t i) const {
        if (i == kTsHiveNoLine || m_vecLines[i].end == m_vecLines[i].contentEnd) return m_strEol;
        return m_strText.substr(m_vecLines[i].contentEnd, m_vecLines[i].end - m_vecLines[i].contentEnd);
    }

    void Replace(size_t first, size_t last, const std::string& line) {
        m_vecReplaced[first] = true;
        m_vecReplace[first] =
            line + m_strText.substr(m_vecLines[last].contentEnd, m_vecLines[last].end - m_vecLines[last].contentEnd);
        for (size_t i = first + 1; i <= last; ++i) m_vecRemoved[i] = true;
    }

    void Remove(const TsHiveKey& key) {
        for (const auto& block : key.blocks) {
            for (size_t i = block.first; i <= block.second && i < m_vecLines.size(); ++i) m_vecRemoved[i] = true;
        }
        for (const TsHiveKey& child : key.subkeys) Remove(child);
    }

    const std::string& m_strText;
    const TsHiveParseInfo& m_stInfo;
    const std::vector<LineSpan> m_vecLines;
    std::vector<std::string> m_vecReplace;
    std::vector<bool> m_vecReplaced;
    std::vector<bool> m_vecRemoved;
    std::vector<std::string> m_vecAfter;
    std::vector<std::string> m_vecTail;  // lines added at the end, without line ends
    std::string m_strEol = "\n";
};

bool IsBlankText(const std::string& s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

}  // namespace

void TsHiveParse(const std::string& text, TsHiveKey* root, TsHiveParseInfo* info) {
    *root = TsHiveKey();
    TsHiveParseInfo local;
    TsHiveParseInfo& out = info ? *info : local;
    out = TsHiveParseInfo();
    if (TsIniIsUtf16(text)) {
        std::string decoded;
        // A unit without a character reads as '?'; such a file is not
        // written anyway.
        TsIniFromUtf16(text, &decoded);
        out.utf16 = true;
        HiveReader(decoded, root, &out).Run();
        return;
    }
    HiveReader(text, root, &out).Run();
}

std::string TsHiveRewrite(const std::string& text, const TsHiveKey& root) {
    const std::string base = IsBlankText(text) ? std::string(kHeader4) + "\n\n" : text;
    TsHiveKey old;
    TsHiveParseInfo info;
    TsHiveParse(base, &old, &info);
    HiveWriter writer(base, info);
    writer.Diff(&old, root, kRootName);
    return writer.Result();
}

std::string TsHiveSerialise(const TsHiveKey& root) { return TsHiveRewrite(std::string(), root); }
