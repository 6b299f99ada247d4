/*
 * Turns what a user types into settings and values, and turns settings, values and result codes
 * back into text and JSON. The library resolves names; for one it does not know, an edit distance
 * ranks the catalogue so that the message can suggest neighbours. Value texts pass through
 * TsParseValue, where the library judges them and an accepted one is rewritten in a single form,
 * which TsValueJson relies on. No state is kept between calls beyond constant tables, and failure
 * comes back as false, null or a message.
 */
#include "values.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/ascii.h"

namespace {
// Length of the "SETTING_" that begins every enumerator.
const size_t kPrefixLength = sizeof("SETTING_") - 1;

// The loop ends with the shorter text, and the last test demands that both end there, so "on" does
// not match "one".
bool SameText(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (TsFoldAscii(a[i]) != TsFoldAscii(b[i])) return false;
    }
    return i == a.size() && !b[i];
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Name(const TsSetting& entry) { return entry.key; }

// Indexes of the n candidates ordered by distance, nearest first; ties keep
// the candidates' order.
template <class Distance>
std::vector<std::pair<size_t, size_t>> RankByDistance(size_t n, Distance distance) {
    // Each pair holds the distance, then the candidate's index. Distances are computed once here,
    // so sorting does not repeat the costly comparison.
    std::vector<std::pair<size_t, size_t>> ranked;
    for (size_t i = 0; i < n; ++i) ranked.emplace_back(distance(i), i);
    std::stable_sort(
        ranked.begin(), ranked.end(),
        [](const std::pair<size_t, size_t>& x, const std::pair<size_t, size_t>& y) { return x.first < y.first; });
    return ranked;
}

std::string StoreWords(int store) {
    if (store == TOLVAR_STORE_SYSTEM) return "the registry";
    if (store == TOLVAR_STORE_USER) return "the per-user settings file";
    return std::string("the ") + TsStoreLabel(store) + " file";
}
}  // namespace

const TsSetting* TsResolveSetting(const std::string& text) {
    int id = 0;
    // A NUL inside the text would end the C string early and let its first part pass as the whole
    // name, so such a text counts as unknown.
    if (text.find('\0') != std::string::npos || TolvarFindSetting(text.c_str(), &id) != ERROR_SUCCESS) return nullptr;
    return TsFindSettingById(id);
}

size_t TsEditDistance(const std::string& a, const std::string& b) {
    // Optimal string alignment: a swap of two neighbouring letters, the most
    // common slip ("lsit"), costs one edit like any other.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // The borders are distances to an empty text: i letters to delete in the first column, j
    // letters to insert in the first row.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            // d[i][j] is the distance between the first i letters of a and the first j of b. The
            // three terms delete a letter, insert one, or pair the last two letters, which is free
            // when they match.
            size_t cost = TsFoldAscii(a[i - 1]) == TsFoldAscii(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && TsFoldAscii(a[i - 1]) == TsFoldAscii(b[j - 2]) &&
                TsFoldAscii(a[i - 2]) == TsFoldAscii(b[j - 1])) {
                // For "lsit" and "list", d[3][3] becomes d[1][1] + 1 = 1 instead of 2, and the
                // matching last letter keeps the result at 1.
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// Skips the prefix length without looking, so the enumerator must begin with "SETTING_".
std::string TsShortName(const TsSetting& entry) { return entry.enumerator + kPrefixLength; }

std::vector<const TsSetting*> TsClosestSettings(const std::string& text, size_t count) {
    size_t n = 0;
    const TsSetting* entries = TsSettings(&n);
    // A setting is as near as the nearest of its three spellings, so a slip in the key, the short
    // name or the full enumerator ranks it equally well.
    auto ranked = RankByDistance(n, [&](size_t i) {
        const TsSetting& e = entries[i];
        return std::min(
            {TsEditDistance(text, e.key), TsEditDistance(text, TsShortName(e)), TsEditDistance(text, e.enumerator)});
    });
    std::vector<const TsSetting*> result;
    for (size_t i = 0; i < ranked.size() && i < count; ++i) result.push_back(&entries[ranked[i].second]);
    return result;
}

std::vector<std::string> TsClosestWords(const std::string& text, const std::vector<std::string>& candidates,
                                        size_t count, size_t maxDistance) {
    auto ranked = RankByDistance(candidates.size(), [&](size_t i) { return TsEditDistance(text, candidates[i]); });
    std::vector<std::string> result;
    // The ranking ascends, so the first candidate beyond maxDistance ends the loop: no later one
    // can qualify.
    for (size_t i = 0; i < ranked.size() && result.size() < count && ranked[i].first <= maxDistance; ++i) {
        result.push_back(candidates[ranked[i].second]);
    }
    return result;
}

std::string TsUnknownSettingMessage(const std::string& text) {
    std::string message = "unknown setting " + Quoted(text) + "; closest: ";
    std::vector<const TsSetting*> closest = TsClosestSettings(text, 3);
    for (size_t i = 0; i < closest.size(); ++i) {
        if (i) message += ", ";
        message += std::string(closest[i]->key) + " (" + std::to_string(static_cast<long>(closest[i]->id)) + ")";
    }
    return message;
}

// Writes *value only on success and *error only on failure.
bool TsParseNumber(const std::string& text, unsigned long* value, std::string* error) {
    // A bare "0x" has no digits after it, so it is read as decimal and refused at its "x".
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    size_t start = hex ? 2 : 0;
    // Only an empty text stops here, since a hexadecimal one has at least three characters.
    if (text.size() <= start) {
        *error = "a number takes decimal digits or 0x and hexadecimal digits, not " + Quoted(text);
        return false;
    }
    unsigned long long v = 0;
    for (size_t i = start; i < text.size(); ++i) {
        int digit = hex ? TsHexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) {
            *error = text[0] == '-' ? "a number cannot be negative: " + Quoted(text)
                                    : "a number takes decimal digits or 0x and hexadecimal digits, not " + Quoted(text);
            return false;
        }
        v = v * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
        // Testing after every digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit v cannot wrap however long the text is. "4294967296" fails at its last digit:
        // 429496729 * 10 + 6 is one above the limit.
        if (v > 0xFFFFFFFFull) {
            *error = "a number is at most 4294967295 (0xFFFFFFFF), not " + Quoted(text);
            return false;
        }
    }
    *value = static_cast<unsigned long>(v);
    return true;
}

TsRule TsRuleOf(const TsSetting& entry) {
    TsRule rule;
    rule.readOnly = (entry.flags & TOLVAR_INFO_READ_ONLY) != 0;
    rule.minimum = entry.minimum;
    rule.maximum = entry.maximum;
    rule.maxBytes = entry.maxLength;
    return rule;
}

std::string TsValueRange(const TsSetting& entry) {
    char text[128];
    return TolvarGetValueRuleText(entry.id, text, sizeof text) == ERROR_SUCCESS ? std::string(text) : "unknown";
}

bool TsParseValue(const TsSetting& entry, const std::string& text, TsValue* value, std::string* error) {
    // The library takes the text as a C string, so a NUL would cut it short.
    if (text.find('\0') != std::string::npos) {
        *error = "a value cannot hold a NUL character";
        return false;
    }
    // Starts empty so that a refusal without a reason can be told apart; the message then names
    // the result code instead.
    char why[512] = "";
    const long code = TolvarCheckValueText(static_cast<int>(entry.id), text.c_str(), why, sizeof why);
    if (code != ERROR_SUCCESS) {
        *error = why[0] ? why : "refused (" + TsResultName(code) + ")";
        return false;
    }
    TsValue v;
    v.kind = entry.kind;
    v.text = text;
    // The library took it, so only its spelling is made the one form: a
    // number in decimal, binary data in lower case.
    if (entry.kind == SETTING_TYPE_DWORD) {
        // The base is given outright because automatic detection would read a leading zero as
        // octal. "0x1F" becomes "31", and "010" would become "10", not "8".
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        v.text = std::to_string(std::strtoull(text.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10));
    } else if (entry.kind == SETTING_TYPE_BINARY) {
        for (char& c : v.text) c = TsFoldAscii(c);
    }
    *value = v;
    return true;
}

std::string TsCommandLineValueText(const TsSetting& entry, const std::string& text) {
    if (entry.kind != SETTING_TYPE_BOOL) return text;
    static const char* const kOn[] = {"true", "on", "yes"};
    static const char* const kOff[] = {"false", "off", "no"};
    for (const char* word : kOn) {
        if (SameText(text, word)) return "1";
    }
    for (const char* word : kOff) {
        if (SameText(text, word)) return "0";
    }
    // "0" and "1" come through here unchanged, and so does a misspelt word, which is left for
    // TsParseValue to judge.
    return text;
}

std::string TsValueText(const TsValue& value) { return value.text; }

// Expects the form TsParseValue produces. A flag text other than "1" gives 0, and a number is read
// as decimal, so an unconverted "0x1F" would give 0.
TsJson TsValueJson(const TsValue& value) {
    switch (value.kind) {
        case SETTING_TYPE_BOOL:
            return TsJson(value.text == "1" ? 1 : 0);
        case SETTING_TYPE_DWORD:
            return TsJson(static_cast<unsigned long>(std::strtoull(value.text.c_str(), nullptr, 10)));
        case SETTING_TYPE_SZ:
            return TsJsonText(value.text);
        // Leaves for the plain string at the end; hexadecimal digits are ASCII and need no
        // TsJsonText.
        case SETTING_TYPE_BINARY:
            break;
    }
    return TsJson(value.text);
}

std::string TsFormatHex(const unsigned char* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // The high half comes first. The second call passes the whole byte, so TsHexDigit has to
        // use the low four bits alone.
        text += TsHexDigit(bytes[i] >> 4);
        text += TsHexDigit(bytes[i]);
    }
    return text;
}

std::string TsFormatNumber(unsigned long value) { return std::to_string(value); }

std::string TsLowerFirstLetter(std::string text) {
    // A position past the end counts as no capital, so an empty text stays empty and "A" becomes
    // "a".
    auto upper = [&text](size_t i) { return i < text.size() && text[i] >= 'A' && text[i] <= 'Z'; };
    if (upper(0) && !upper(1)) text[0] = TsFoldAscii(text[0]);
    return text;
}

const char* TsKindName(SETTING_TYPE kind) {
    const char* name = TolvarGetKindName(kind);
    return name ? name : "unknown";
}

const char* TsStoreName(int store) {
    const char* name = TolvarGetStoreName(store);
    return name ? name : "unknown";
}

// Never null, which StoreWords needs because it appends the label to a string.
const char* TsStoreLabel(int store) {
    const char* label = TolvarGetStoreLabel(store);
    return label ? label : "system";
}

bool TsParseKindName(const std::string& text, SETTING_TYPE* kind) {
    static const SETTING_TYPE kKinds[] = {SETTING_TYPE_BOOL, SETTING_TYPE_DWORD, SETTING_TYPE_SZ, SETTING_TYPE_BINARY};
    for (SETTING_TYPE k : kKinds) {
        // Compares with the names the tool prints, so printed kinds can be typed back. *kind is
        // left alone when nothing matches.
        if (SameText(text, TsKindName(k))) {
            *kind = k;
            return true;
        }
    }
    return false;
}

bool TsParseStoreName(const std::string& text, int* store) {
    static const int kStores[] = {TOLVAR_STORE_USER, TOLVAR_STORE_IT, TOLVAR_STORE_ADAPTER, TOLVAR_STORE_IT_TOOL,
                                  TOLVAR_STORE_SYSTEM};
    for (int s : kStores) {
        if (SameText(text, TsStoreName(s))) {
            *store = s;
            return true;
        }
    }
    return false;
}

std::string TsResultName(long code) {
    const char* name = TolvarGetResultName(static_cast<TOLVAR_LONG>(code));
    // A code without a name still shows its number, as in "error 1234".
    if (!name) return "error " + std::to_string(code);
    return std::string(name) + " (" + std::to_string(code) + ")";
}

// The sentence is chosen by the code first, then by the store, and for some codes by whether it
// was a write. System settings are tested first within each failure case, because the wording
// about files and repair below does not fit the registry.
std::string TsResultMeaning(long code, const TsSetting& entry, bool write, const std::string& reason) {
    const std::string name = Name(entry);
    const std::string where = StoreWords(entry.store);
    const bool system = entry.store == TOLVAR_STORE_SYSTEM;
    switch (code) {
        case ERROR_SUCCESS:
            return write ? name + " was changed." : name + " was read.";
        case ERROR_INVALID_DATA:
            if (system) return name + " is a read-only system setting in the registry; it can only be read as text.";
            // Only the per-user and IT-policy stores are ever repaired.
            if (entry.store == TOLVAR_STORE_USER || entry.store == TOLVAR_STORE_IT) {
                return where + " holds no valid value for " + name + ", even after it was repaired.";
            }
            return where + " holds no valid value for " + name + ".";
        case ERROR_INVALID_PARAMETER:
            if (system) return name + " is a read-only system setting in the registry; it can only be read as text.";
            if (!write) return where + " holds no valid " + TsKindName(entry.kind) + " for " + name + ".";
            // Every value the library would refuse is refused before the
            // call, so what is left is the store itself, and the system
            // says what stopped it.
            if (!reason.empty()) return "the value was not stored: " + where + " could not be written: " + reason + ".";
            // Reached only for a write to a file store when the system gave no reason.
            return "the value was not stored: " + where + " could not be written (or its folder is missing).";
        case ERROR_NOT_FOUND:
            if (system) {
                return std::string("the registry value \"") + entry.key +
                       "\" of the installation is missing (run the install command first).";
            }
            // An IT-policy text answers this when even its fill left it missing.
            if (entry.store == TOLVAR_STORE_IT)
                return name + " is missing from " + where + " and has no default to fill in.";
            return name + " was missing from " + where + "; the store was rebuilt, so a second read finds it.";
        default:
            break;
    }
    return "the library answered an unexpected code for " + name + ".";
}
