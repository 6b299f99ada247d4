// Fuzz target for the INI engine: arbitrary file text and one arbitrary edit.
// After the edit the written value reads back, and the only bytes that differ
// lie within the edited line, or are whole lines added.
//
// Input layout: three length bytes (section, key, value), the names and the
// value, then the file text. When the first byte's top bit is set the edit
// uses the names "S" and "k", which the seed files hold, so edits of existing
// keys are reached quickly.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "ini_engine.h"

namespace {

void Check(bool condition) {
    if (!condition) abort();
}

size_t Count(std::string_view s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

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

    // A UTF-16LE file that converts exactly converts back byte for byte.
    std::string decoded, encoded;
    if (TsIniIsUtf16(before) && TsIniFromUtf16(before, &decoded)) {
        Check(TsIniToUtf16(decoded, &encoded));
        Check(encoded == before);
    }

    std::string_view oldValue;
    const bool existed = TsIniFind(before, section, key, &oldValue);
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
