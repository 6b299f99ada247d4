// Fuzz target for the INI engine: arbitrary file text and one arbitrary edit.
// After the edit the written value reads back, and the only bytes that differ
// lie within the edited line, or are whole lines added.
//
// Input layout: three length bytes (section, key, value), the names and the
// value, then the file text. When the first byte's top bit is set the edit
// uses the names "S" and "k", which the seed files hold, so edits of existing
// keys are reached quickly. When the second byte's top bit is set the file
// text is made a UTF-16LE store (each byte one unit) and the edit goes through
// the UTF-16 path: it is taken or refused, and either way every section it
// does not name reads back as before. Every lookup and edit of a plain
// store must also agree with the plain line-by-line reading of
// tests/support/ini_reference.h, on the edited names and on every name pair
// the text holds.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ascii.h"
#include "ini_engine.h"
#include "tests/support/ini_reference.h"

namespace {

void Check(bool condition) {
    if (!condition) abort();
}

size_t Count(std::string_view s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The section and key names the text could hold: every bracketed name and
// every text before an '=', paired with every section name. A superset of
// what the engine sees is enough, since each pair is only looked up.
std::vector<std::pair<std::string, std::string>> Candidates(std::string_view text) {
    std::vector<std::string> sections, keys;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        const size_t open = line.find('[');
        const size_t close = line.find(']');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            sections.emplace_back(line.substr(open + 1, close - open - 1));
        }
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos) keys.emplace_back(line.substr(0, eq));
        start = end + 1;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& sec : sections) {
        for (const std::string& k : keys) pairs.emplace_back(sec, k);
    }
    return pairs;
}

// The engine's lookup is the reference's: found alike, and a found value is
// the same bytes at the same place.
bool SameAsReference(std::string_view text, std::string_view section, std::string_view key) {
    std::string_view got, want;
    const bool found = TsIniFind(text, section, key, &got);
    if (found != IniReferenceFind(text, section, key, &want)) return false;
    return !found || (got.data() == want.data() && got.size() == want.size());
}

void CheckUtf16Edit(std::string_view latin1, std::string_view section, std::string_view key, std::string_view value) {
    std::string before = "\xFF\xFE";
    for (char c : latin1) {
        before.push_back(c);
        before.push_back('\0');
    }
    std::string oldText;
    Check(TsIniFromUtf16(before, &oldText));
    std::string after = before;
    bool changed = false;
    const bool taken = TsIniSetUtf16(&after, section, key, value, &changed);
    Check(taken == TsIniCanWriteUtf16(section, key, value));
    Check(changed == (after != before));
    std::string newText;
    Check(TsIniFromUtf16(after, &newText));
    if (taken) {
        std::string_view readBack;
        Check(TsIniFind(newText, section, key, &readBack));
        Check(readBack == TsIniCookValue(value));
    } else {
        Check(after == before);
    }
    for (const auto& pair : Candidates(oldText)) {
        if (TsEqualIgnoringAsciiCase(TrimBlanks(pair.first), TrimBlanks(section))) continue;
        std::string_view was, now;
        const bool found = TsIniFind(oldText, pair.first, pair.second, &was);
        Check(found == TsIniFind(newText, pair.first, pair.second, &now));
        Check(!found || was == now);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool fixedNames = (data[0] & 0x80) != 0;
    size_t lens[3] = {static_cast<size_t>(data[0] & 0x0f), static_cast<size_t>(data[1] & 0x0f),
                      static_cast<size_t>(data[2] & 0x3f)};
    std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        size_t n = std::min(lens[i], input.size());
        parts[i] = input.substr(0, n);
        input.remove_prefix(n);
    }
    std::string_view section = fixedNames ? std::string_view("S") : parts[0];
    std::string_view key = fixedNames ? std::string_view("k") : parts[1];
    std::string_view value = parts[2];
    const std::string before(input);
    if ((data[1] & 0x80) != 0) {
        CheckUtf16Edit(before, section, key, value);
        return 0;
    }

    // A UTF-16LE file that converts exactly converts back byte for byte.
    std::string decoded, encoded;
    if (TsIniIsUtf16(before) && TsIniFromUtf16(before, &decoded)) {
        Check(TsIniToUtf16(decoded, &encoded));
        Check(encoded == before);
    }

    std::string_view oldValue;
    const bool existed = TsIniFind(before, section, key, &oldValue);
    Check(SameAsReference(before, section, key));
    for (const auto& pair : Candidates(before)) Check(SameAsReference(before, pair.first, pair.second));
    DWORD number = 0;
    (void)TsIniParseInt(oldValue, &number);
    char small[4];
    Check(TsIniCopyOut(oldValue, small, sizeof small) <= 3);

    std::string after = before;
    if (!TsIniCanWrite(section, key, value)) {
        Check(!TsIniSet(&after, section, key, value));
        Check(after == before);
        return 0;
    }
    bool changed = false;
    Check(TsIniSet(&after, section, key, value, &changed));
    Check(changed == (after != before));
    Check(after == IniReferenceSet(before, section, key, value));

    std::string_view readBack;
    Check(TsIniFind(after, section, key, &readBack));
    Check(readBack == TsIniCookValue(value));

    // The bytes between the common prefix and the common suffix are all that
    // changed.
    size_t prefix = 0;
    const size_t shorter = std::min(before.size(), after.size());
    while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    std::string_view oldMiddle = std::string_view(before).substr(prefix, before.size() - prefix - suffix);
    std::string_view newMiddle = std::string_view(after).substr(prefix, after.size() - prefix - suffix);
    if (existed) {
        // A value replaced within its line.
        Check(Count(oldMiddle, '\n') == 0);
        Check(Count(newMiddle, '\n') == 0);
    } else {
        // Lines inserted: the key line, maybe a section line, maybe the line
        // end that the last line lacked.
        Check(oldMiddle.empty());
        const size_t added = Count(newMiddle, '\n');
        Check(added >= 1 && added <= 3);
        Check(Count(after, '\n') == Count(before, '\n') + added);
    }

    // Writing the same value again changes nothing.
    std::string again = after;
    Check(TsIniSet(&again, section, key, value));
    Check(again == after);
    return 0;
}
