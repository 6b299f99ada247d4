#include "hive.h"

#include <stdio.h>

#include "ascii.h"

namespace {

const char kRootName[] = "HKEY_LOCAL_MACHINE";
const unsigned long kTypeSz = 1;
const unsigned long kTypeBinary = 3;
const unsigned long kTypeDword = 4;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Trim(const std::string& s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

bool StartsWithNoCase(const std::string& s, size_t pos, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        if (pos + i >= s.size() || TsFoldAscii(s[pos + i]) != TsFoldAscii(prefix[i])) return false;
    }
    return true;
}

// Reads up to eight hex digits as a 32-bit number; the whole text must be
// digits.
bool ParseHexNumber(const std::string& s, unsigned long* value) {
    if (s.empty() || s.size() > 8) return false;
    unsigned long v = 0;
    for (char c : s) {
        int d = TsHexDigitValue(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<unsigned long>(d);
    }
    *value = v;
    return true;
}

// A quoted text starting at s[*pos] == '"'. Only \\ and \" are escapes; any
// other backslash stands for itself, as the registry editor reads it. A CR
// inside cannot be written back on one line, so it makes the line unreadable.
bool ParseQuoted(const std::string& s, size_t* pos, std::string* out) {
    out->clear();
    size_t i = *pos + 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c == '\r') return false;
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out->push_back(s[i + 1]);
            i += 2;
            continue;
        }
        out->push_back(c);
        ++i;
    }
    return false;
}

bool ParseHexBytes(const std::string& s, std::string* out) {
    out->clear();
    std::string compact;
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\r') compact.push_back(c);
    }
    if (compact.empty()) return true;
    size_t i = 0;
    for (;;) {
        size_t comma = compact.find(',', i);
        std::string item = compact.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
        unsigned long byte = 0;
        if (item.size() > 2 || !ParseHexNumber(item, &byte)) return false;
        out->push_back(static_cast<char>(byte));
        if (comma == std::string::npos) return true;
        i = comma + 1;
    }
}

// The data part of a value line, after the '='.
bool ParseData(const std::string& s, TsHiveValue* value) {
    if (!s.empty() && s[0] == '"') {
        size_t pos = 0;
        if (!ParseQuoted(s, &pos, &value->data)) return false;
        if (!Trim(s.substr(pos)).empty()) return false;
        value->type = kTypeSz;
        value->form = TsHiveValue::kString;
        return true;
    }
    if (StartsWithNoCase(s, 0, "dword:")) {
        unsigned long v = 0;
        if (!ParseHexNumber(Trim(s.substr(6)), &v)) return false;
        value->type = kTypeDword;
        value->form = TsHiveValue::kDword;
        value->data.clear();
        for (int i = 0; i < 4; ++i) value->data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return true;
    }
    if (StartsWithNoCase(s, 0, "hex:")) {
        value->type = kTypeBinary;
        value->form = TsHiveValue::kHex;
        return ParseHexBytes(s.substr(4), &value->data);
    }
    if (StartsWithNoCase(s, 0, "hex(")) {
        size_t close = s.find(')', 4);
        if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
        unsigned long type = 0;
        if (!ParseHexNumber(s.substr(4, close - 4), &type)) return false;
        value->type = type;
        value->form = TsHiveValue::kHex;
        return ParseHexBytes(s.substr(close + 2), &value->data);
    }
    return false;
}

// The name part of a value line: "@" or a quoted name, then '='. *pos is left
// after the '=' and the blanks that follow it.
bool ParseValueName(const std::string& line, std::string* name, size_t* pos) {
    size_t i = 0;
    if (line[0] == '@') {
        name->clear();
        i = 1;
    } else if (line[0] == '"') {
        if (!ParseQuoted(line, &i, name)) return false;
    } else {
        return false;
    }
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') return false;
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    *pos = i;
    return true;
}

// "[HKEY_LOCAL_MACHINE\...]" into the names below the root. Deletion entries
// ("[-...]") and other roots are not part of this hive.
bool ParseKeyLine(const std::string& line, std::vector<std::string>* names) {
    names->clear();
    if (line.size() < 2 || line.back() != ']') return false;
    std::string inner = line.substr(1, line.size() - 2);
    size_t slash = inner.find('\\');
    std::string root = inner.substr(0, slash);
    if (!TsHiveNamesEqual(root, kRootName)) return false;
    if (slash == std::string::npos) return true;
    std::string rest = inner.substr(slash + 1);
    if (rest.empty()) return false;
    return TsHiveSplitPath(rest, names);
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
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
        snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
        out += buf;
    }
    return out;
}

void SerialiseValue(const TsHiveValue& v, std::string* out) {
    // A name with a line break cannot stand on one line; such names are
    // refused when values are set, so none reach this point from the API.
    if (TsHasLineBreak(v.name)) return;
    *out += v.name.empty() ? std::string("@") : Quote(v.name);
    *out += '=';
    switch (v.form) {
        case TsHiveValue::kString:
            if (v.type == kTypeSz && !TsHasLineBreak(v.data)) {
                *out += Quote(v.data);
            } else {
                *out += HexData(v.type, v.data + std::string(1, '\0'));
            }
            break;
        case TsHiveValue::kDword:
            if (v.data.size() == 4) {
                unsigned long n = 0;
                for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
                char buf[32];
                snprintf(buf, sizeof buf, "dword:%08lx", n);
                *out += buf;
            } else {
                *out += HexData(v.type, v.data);
            }
            break;
        case TsHiveValue::kHex:
            *out += HexData(v.type, v.data);
            break;
    }
    *out += '\n';
}

void SerialiseKeptLines(const TsHiveKey& key, std::string* out) {
    for (const std::string& entry : key.keptLines) {
        *out += entry + "\n";
        // An entry that still ends in backslashes ended at blank lines or the
        // end of the file. Each blank line takes one backslash away from a
        // wrapped value, so as many blank lines end it again, and it never
        // takes in the line written after it.
        // The reader joins the lines of the entry as below; what is left at
        // the end of the joined text counts.
        std::string joined;
        size_t start = 0;
        for (;;) {
            const size_t nl = entry.find('\n', start);
            if (!joined.empty() && joined.back() == '\\') joined.pop_back();
            joined += Trim(entry.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        for (size_t n = joined.size(); n > 0 && joined[n - 1] == '\\'; --n) *out += '\n';
    }
}

void SerialiseKey(const TsHiveKey& key, const std::string& path, bool isRoot, std::string* out) {
    // The root's kept lines stood before any key line and stay there.
    if (isRoot) SerialiseKeptLines(key, out);
    if (!isRoot || !key.values.empty()) {
        *out += "\n[" + path + "]\n";
        for (const TsHiveValue& v : key.values) SerialiseValue(v, out);
    }
    if (!isRoot) SerialiseKeptLines(key, out);
    for (const TsHiveKey& child : key.subkeys) SerialiseKey(child, path + "\\" + child.name, false, out);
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
    m_childIndex.clear();
    m_childIndex.reserve(subkeys.size());
    // The first of two equal names wins, as a scan would find it.
    for (size_t i = 0; i < subkeys.size(); ++i) m_childIndex.emplace(FoldName(subkeys[i].name), i);
}

TsHiveKey* TsHiveKey::FindChild(const std::string& childName) {
    if (subkeys.size() < kIndexFrom) {
        for (TsHiveKey& k : subkeys) {
            if (TsHiveNamesEqual(k.name, childName)) return &k;
        }
        return nullptr;
    }
    if (m_childIndex.size() != subkeys.size()) IndexChildren();
    auto it = m_childIndex.find(FoldName(childName));
    if (it == m_childIndex.end()) return nullptr;
    if (it->second < subkeys.size() && TsHiveNamesEqual(subkeys[it->second].name, childName)) {
        return &subkeys[it->second];
    }
    // The children were changed behind the index: look again, afresh.
    IndexChildren();
    it = m_childIndex.find(FoldName(childName));
    return it == m_childIndex.end() ? nullptr : &subkeys[it->second];
}

const TsHiveKey* TsHiveKey::FindChild(const std::string& childName) const {
    return const_cast<TsHiveKey*>(this)->FindChild(childName);
}

TsHiveKey& TsHiveKey::ChildOrCreate(const std::string& childName, bool* created) {
    if (TsHiveKey* existing = FindChild(childName)) {
        if (created) *created = false;
        return *existing;
    }
    const bool indexed = !m_childIndex.empty() && m_childIndex.size() == subkeys.size();
    subkeys.push_back(TsHiveKey());
    subkeys.back().name = childName;
    if (indexed) m_childIndex.emplace(FoldName(childName), subkeys.size() - 1);
    if (created) *created = true;
    return subkeys.back();
}

bool TsHiveKey::RemoveChild(const std::string& childName) {
    for (size_t i = 0; i < subkeys.size(); ++i) {
        if (TsHiveNamesEqual(subkeys[i].name, childName)) {
            subkeys.erase(subkeys.begin() + static_cast<std::ptrdiff_t>(i));
            m_childIndex.clear();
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
        v.form = TsHiveValue::kString;
        v.data = text;
    } else {
        v.form = TsHiveValue::kHex;
        v.data = text + std::string(1, '\0');
    }
    return v;
}

TsHiveValue TsHiveDwordValue(const std::string& name, unsigned long value) {
    TsHiveValue v;
    v.name = name;
    v.type = kTypeDword;
    v.form = TsHiveValue::kDword;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return v;
}

namespace {

// The lines of the text, without the UTF-8 byte order mark some editors put
// in front; each keeps its CR, which Trim or the kept-line reader drops.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Long hex data is wrapped over lines that end in a backslash: joins the
// lines after lines[i] onto *line and returns the index of the last one.
size_t JoinWrappedHex(const std::vector<std::string>& lines, size_t i, std::string* line) {
    // A blank line ends the wrap, however many backslashes stand before it.
    while (!line->empty() && line->back() == '\\' && i + 1 < lines.size() && !Trim(lines[i + 1]).empty()) {
        line->pop_back();
        *line += Trim(lines[++i]);
    }
    // At the end of the file, as if blank lines followed: each takes one
    // backslash away, as the writer of a kept line counts on.
    while (!line->empty() && line->back() == '\\') line->pop_back();
    return i;
}

// One pass over the lines of a hive text. Values go to current; lines not
// understood go to keeper. After a key line that cannot be read, current is
// null (its values must not land in the key before it) while keeper stays,
// so those lines are written back together and in order, still below that
// key line.
class HiveReader {
public:
    HiveReader(const std::string& text, TsHiveKey* root, TsHiveParseInfo* out)
        : m_lines(SplitLines(text)), m_root(root), m_out(out), m_keeper(root) {}

    void Run() {
        for (size_t i = 0; i < m_lines.size(); ++i) {
            const std::string line = Trim(m_lines[i]);
            if (i == 0 && line == "REGEDIT4") {
                m_out->header = true;
            } else if (line.empty()) {
                continue;
            } else if (line[0] == '[') {
                KeyLine(line, i);
            } else if (line[0] == ';') {
                // Kept for the person who wrote it.
                Keep(i, i);
            } else {
                i = ValueLine(line, i);
            }
        }
    }

private:
    void KeyLine(const std::string& line, size_t i) {
        std::vector<std::string> names;
        if (ParseKeyLine(line, &names)) {
            m_current = &TsHiveCreate(*m_root, names, nullptr);
            m_keeper = m_current;
        } else {
            m_current = nullptr;
            Keep(i, i);
        }
    }

    // Returns the index of the value's last line (a wrapped value is several).
    size_t ValueLine(std::string line, size_t first) {
        TsHiveValue value;
        size_t pos = 0;
        if (!ParseValueName(line, &value.name, &pos)) {
            Keep(first, first);
            return first;
        }
        size_t last = first;
        if (StartsWithNoCase(line, pos, "hex")) last = JoinWrappedHex(m_lines, first, &line);
        if (!m_current || !ParseData(line.substr(pos), &value)) {
            Keep(first, last);
        } else {
            m_current->PutValue(value);
        }
        return last;
    }

    // Lines first..last are kept as one entry, so the writer can end a
    // wrapped value's wrapping where it ended here.
    void Keep(size_t first, size_t last) {
        // Blank lines at its end are layout, which the writer makes anew;
        // inside a wrapped value they are part of it.
        while (last > first && Trim(m_lines[last]).empty()) --last;
        std::string entry;
        for (size_t k = first; k <= last; ++k) {
            std::string raw = m_lines[k];
            // Every CR before the line end: one would come back as part of
            // the line end, and the kept line would change on each write.
            while (!raw.empty() && raw.back() == '\r') raw.pop_back();
            if (k > first) entry += '\n';
            entry += raw;
            // A comment is understood, wherever it stands.
            const std::string trimmed = Trim(raw);
            if (!trimmed.empty() && trimmed[0] != ';') ++m_out->skippedLines;
        }
        m_keeper->keptLines.push_back(entry);
    }

    const std::vector<std::string> m_lines;
    TsHiveKey* m_root;
    TsHiveParseInfo* m_out;
    TsHiveKey* m_current = nullptr;
    TsHiveKey* m_keeper;
};
}  // namespace

void TsHiveParse(const std::string& text, TsHiveKey* root, TsHiveParseInfo* info) {
    *root = TsHiveKey();
    TsHiveParseInfo local;
    TsHiveParseInfo& out = info ? *info : local;
    out = TsHiveParseInfo();
    HiveReader(text, root, &out).Run();
}

std::string TsHiveSerialise(const TsHiveKey& root) {
    std::string out = "REGEDIT4\n";
    SerialiseKey(root, kRootName, true, &out);
    out += '\n';
    return out;
}
