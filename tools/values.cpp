#include "values.h"

#include <stdio.h>

#include <algorithm>
#include <cctype>

#include "platform/ascii.h"

namespace {
// Length of the "SETTING_" that begins every enumerator.
const size_t kPrefixLength = sizeof("SETTING_") - 1;

bool SameText(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (TsFoldAscii(a[i]) != TsFoldAscii(b[i])) return false;
    }
    return i == a.size() && !b[i];
}

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Name(const TsCatalogueEntry& entry) { return entry.key; }

// The bounds the library puts on a number write. 4294967295 is what a read
// gives for a missing key, so no setting may store it.
void NumberBounds(long id, unsigned long* low, unsigned long* high) {
    *low = 0;
    *high = 4294967294ul;
    switch (id) {
        case SETTING_INTERVAL:
        case SETTING_BALLOON_TIP_TIMEOUT:
            *low = 10000;
            *high = 2147483647ul;
            break;
        case SETTING_AUTO_CONNECT:
        case SETTING_PROFILE_CONNECTIVITY:
        case SETTING_SECURITY_LEVEL:
            *high = 2;
            break;
        case SETTING_EXPORT_OPTION:
            *low = 1;
            *high = 3;
            break;
        default:
            break;
    }
}

// The longest text the library stores for a text setting.
size_t TextLimit(long id) { return id == SETTING_DEF_EAP_SIM_ID ? 59 : 260; }

// Indexes of the n candidates ordered by distance, nearest first; ties keep
// the candidates' order.
template <class Distance>
std::vector<std::pair<size_t, size_t>> RankByDistance(size_t n, Distance distance) {
    std::vector<std::pair<size_t, size_t>> ranked;
    for (size_t i = 0; i < n; ++i) ranked.emplace_back(distance(i), i);
    std::stable_sort(
        ranked.begin(), ranked.end(),
        [](const std::pair<size_t, size_t>& x, const std::pair<size_t, size_t>& y) { return x.first < y.first; });
    return ranked;
}

std::string StoreWords(TsStore store) {
    if (store == TS_STORE_SYSTEM) return "the registry";
    if (store == TS_STORE_USER) return "the per-user settings file";
    return std::string("the ") + TsStoreLabel(store) + " file";
}
}  // namespace

const TsCatalogueEntry* TsResolveSetting(const std::string& text) {
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    if (AllDigits(text)) {
        if (text.size() > 9) return nullptr;
        return TsCatalogueFind(std::stol(text));
    }
    for (size_t i = 0; i < count; ++i) {
        const TsCatalogueEntry& e = entries[i];
        if (SameText(text, e.enumerator) || SameText(text, e.enumerator + kPrefixLength) || SameText(text, e.key)) {
            return &e;
        }
    }
    return nullptr;
}

size_t TsEditDistance(const std::string& a, const std::string& b) {
    // Optimal string alignment: a swap of two neighbouring letters, the most
    // common slip ("lsit"), costs one edit like any other.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = TsFoldAscii(a[i - 1]) == TsFoldAscii(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && TsFoldAscii(a[i - 1]) == TsFoldAscii(b[j - 2]) &&
                TsFoldAscii(a[i - 2]) == TsFoldAscii(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string TsShortName(const TsCatalogueEntry& entry) { return entry.enumerator + kPrefixLength; }

std::vector<const TsCatalogueEntry*> TsClosestSettings(const std::string& text, size_t count) {
    size_t n = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&n);
    auto ranked = RankByDistance(n, [&](size_t i) {
        const TsCatalogueEntry& e = entries[i];
        return std::min(
            {TsEditDistance(text, e.key), TsEditDistance(text, TsShortName(e)), TsEditDistance(text, e.enumerator)});
    });
    std::vector<const TsCatalogueEntry*> result;
    for (size_t i = 0; i < ranked.size() && i < count; ++i) result.push_back(&entries[ranked[i].second]);
    return result;
}

std::vector<std::string> TsClosestWords(const std::string& text, const std::vector<std::string>& candidates,
                                        size_t count, size_t maxDistance) {
    auto ranked = RankByDistance(candidates.size(), [&](size_t i) { return TsEditDistance(text, candidates[i]); });
    std::vector<std::string> result;
    for (size_t i = 0; i < ranked.size() && result.size() < count && ranked[i].first <= maxDistance; ++i) {
        result.push_back(candidates[ranked[i].second]);
    }
    return result;
}

std::string TsUnknownSettingMessage(const std::string& text) {
    std::string message = "unknown setting " + Quoted(text) + "; closest: ";
    std::vector<const TsCatalogueEntry*> closest = TsClosestSettings(text, 3);
    for (size_t i = 0; i < closest.size(); ++i) {
        if (i) message += ", ";
        message += std::string(closest[i]->key) + " (" + std::to_string(static_cast<long>(closest[i]->id)) + ")";
    }
    return message;
}

bool TsParseFlag(const std::string& text, int* value, std::string* error) {
    static const char* const kOn[] = {"1", "true", "on", "yes"};
    static const char* const kOff[] = {"0", "false", "off", "no"};
    for (const char* word : kOn) {
        if (SameText(text, word)) {
            *value = 1;
            return true;
        }
    }
    for (const char* word : kOff) {
        if (SameText(text, word)) {
            *value = 0;
            return true;
        }
    }
    *error = "a flag takes 0 or 1 (also true/false, on/off, yes/no), not " + Quoted(text);
    return false;
}

bool TsParseNumber(const std::string& text, unsigned long* value, std::string* error) {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    size_t start = hex ? 2 : 0;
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
        if (v > 0xFFFFFFFFull) {
            *error = "a number is at most 4294967295 (0xFFFFFFFF), not " + Quoted(text);
            return false;
        }
    }
    *value = static_cast<unsigned long>(v);
    return true;
}

bool TsCheckText(const std::string& text, std::string* error) {
    if (TsHasLineBreak(text)) {
        *error = "a text value cannot hold a line break";
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        *error = "a text value cannot hold a NUL character";
        return false;
    }
    return true;
}

bool TsParseHex(const std::string& text, std::vector<unsigned char>* bytes, std::string* error) {
    if (text.size() % 2 != 0) {
        *error = "binary values take an even number of hexadecimal digits, not " + std::to_string(text.size());
        return false;
    }
    if (text.size() / 2 > kTsMaxBinaryBytes) {
        *error = "binary values hold at most " + std::to_string(kTsMaxBinaryBytes) + " bytes, not " +
                 std::to_string(text.size() / 2);
        return false;
    }
    std::vector<unsigned char> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = TsHexDigitValue(text[i]);
        int low = TsHexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            *error = "binary values take hexadecimal digits only, not " + Quoted(text);
            return false;
        }
        out.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    bytes->swap(out);
    return true;
}

std::string TsValueRange(const TsCatalogueEntry& entry) {
    if (entry.store == TS_STORE_SYSTEM) return "read only";
    switch (entry.kind) {
        case SETTING_TYPE_BOOL:
            return "0 or 1";
        case SETTING_TYPE_DWORD: {
            unsigned long low = 0;
            unsigned long high = 0;
            NumberBounds(static_cast<long>(entry.id), &low, &high);
            return std::to_string(low) + " to " + std::to_string(high);
        }
        case SETTING_TYPE_SZ:
            return "a text of at most " + std::to_string(TextLimit(static_cast<long>(entry.id))) +
                   " bytes without line breaks";
        case SETTING_TYPE_BINARY:
            return "0 to " + std::to_string(kTsMaxBinaryBytes) + " bytes as hexadecimal digits";
    }
    return "unknown";
}

bool TsParseValue(const TsCatalogueEntry& entry, const std::string& text, TsValue* value, std::string* error) {
    TsValue v;
    v.kind = entry.kind;
    if (entry.store == TS_STORE_SYSTEM) {
        *error = "a read-only system setting (a registry value of the installation)";
        return false;
    }
    bool ok = false;
    switch (entry.kind) {
        case SETTING_TYPE_BOOL:
            ok = TsParseFlag(text, &v.flag, error);
            break;
        case SETTING_TYPE_DWORD: {
            ok = TsParseNumber(text, &v.number, error);
            unsigned long low = 0;
            unsigned long high = 0;
            NumberBounds(static_cast<long>(entry.id), &low, &high);
            if (ok && (v.number < low || v.number > high)) {
                *error = "the value must be " + TsValueRange(entry) +
                         (v.number == 0xFFFFFFFFul ? " (4294967295 marks a missing value and is never stored)" : "") +
                         ", not " + text;
                ok = false;
            }
            break;
        }
        case SETTING_TYPE_SZ:
            ok = TsCheckText(text, error);
            if (ok && text.size() > TextLimit(static_cast<long>(entry.id))) {
                *error = "the value must be " + TsValueRange(entry) + ", not " + std::to_string(text.size()) + " bytes";
                ok = false;
            }
            v.text = text;
            break;
        case SETTING_TYPE_BINARY:
            ok = TsParseHex(text, &v.bytes, error);
            break;
    }
    if (ok) *value = v;
    return ok;
}

std::string TsValueText(const TsValue& value) {
    switch (value.kind) {
        case SETTING_TYPE_BOOL:
            return std::to_string(value.flag);
        case SETTING_TYPE_DWORD:
            return TsFormatNumber(value.number);
        case SETTING_TYPE_SZ:
            return value.text;
        case SETTING_TYPE_BINARY:
            return TsFormatHex(value.bytes.data(), value.bytes.size());
    }
    return std::string();
}

std::string TsValueJson(const TsValue& value) {
    if (value.kind == SETTING_TYPE_BOOL || value.kind == SETTING_TYPE_DWORD) return TsValueText(value);
    return TsJsonString(TsValueText(value));
}

bool TsSameValue(const TsValue& a, const TsValue& b) { return a.kind == b.kind && TsValueText(a) == TsValueText(b); }

std::string TsFormatHex(const unsigned char* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += TsHexDigit(bytes[i] >> 4);
        text += TsHexDigit(bytes[i]);
    }
    return text;
}

std::string TsFormatNumber(unsigned long value) { return std::to_string(value); }

std::string TsLowerFirstLetter(std::string text) {
    auto upper = [&text](size_t i) { return i < text.size() && text[i] >= 'A' && text[i] <= 'Z'; };
    if (upper(0) && !upper(1)) text[0] = TsFoldAscii(text[0]);
    return text;
}

const char* TsKindName(SETTING_TYPE kind) {
    switch (kind) {
        case SETTING_TYPE_BOOL:
            return "flag";
        case SETTING_TYPE_DWORD:
            return "number";
        case SETTING_TYPE_SZ:
            return "text";
        case SETTING_TYPE_BINARY:
            return "binary";
    }
    return "unknown";
}

const char* TsStoreName(TsStore store) {
    switch (store) {
        case TS_STORE_SYSTEM:
            return "system";
        case TS_STORE_USER:
            return "user";
        case TS_STORE_IT:
            return "it";
        case TS_STORE_ADAPTER:
            return "adapter";
        case TS_STORE_IT_TOOL:
            return "it-tool";
    }
    return "unknown";
}

const char* TsStoreLabel(TsStore store) {
    switch (store) {
        case TS_STORE_USER:
            return "per-user";
        case TS_STORE_IT:
            return "IT-policy";
        case TS_STORE_ADAPTER:
            return "adapter-defaults";
        case TS_STORE_IT_TOOL:
            return "IT-tool";
        case TS_STORE_SYSTEM:
            break;
    }
    return "system";
}

bool TsParseKindName(const std::string& text, SETTING_TYPE* kind) {
    static const SETTING_TYPE kKinds[] = {SETTING_TYPE_BOOL, SETTING_TYPE_DWORD, SETTING_TYPE_SZ, SETTING_TYPE_BINARY};
    for (SETTING_TYPE k : kKinds) {
        if (SameText(text, TsKindName(k))) {
            *kind = k;
            return true;
        }
    }
    return false;
}

bool TsParseStoreName(const std::string& text, TsStore* store) {
    static const TsStore kStores[] = {TS_STORE_USER, TS_STORE_IT, TS_STORE_ADAPTER, TS_STORE_IT_TOOL, TS_STORE_SYSTEM};
    for (TsStore s : kStores) {
        if (SameText(text, TsStoreName(s))) {
            *store = s;
            return true;
        }
    }
    return false;
}

std::string TsResultName(long code) {
    const char* name = nullptr;
    switch (code) {
        case ERROR_SUCCESS:
            name = "ERROR_SUCCESS";
            break;
        case ERROR_INVALID_DATA:
            name = "ERROR_INVALID_DATA";
            break;
        case ERROR_INVALID_PARAMETER:
            name = "ERROR_INVALID_PARAMETER";
            break;
        case ERROR_NOT_FOUND:
            name = "ERROR_NOT_FOUND";
            break;
        default:
            break;
    }
    if (!name) return "error " + std::to_string(code);
    return std::string(name) + " (" + std::to_string(code) + ")";
}

std::string TsResultMeaning(long code, const TsCatalogueEntry& entry, bool write, const std::string& reason) {
    const std::string name = Name(entry);
    const std::string where = StoreWords(entry.store);
    const bool system = entry.store == TS_STORE_SYSTEM;
    switch (code) {
        case ERROR_SUCCESS:
            return write ? name + " was changed." : name + " was read.";
        case ERROR_INVALID_DATA:
            if (system) return name + " is a read-only system setting in the registry; it can only be read as text.";
            // Only the per-user and IT-policy stores are ever repaired.
            if (entry.store == TS_STORE_USER || entry.store == TS_STORE_IT) {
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
            return "the value was not stored: " + where + " could not be written (or its folder is missing).";
        case ERROR_NOT_FOUND:
            if (system) {
                return std::string("the registry value \"") + entry.key +
                       "\" of the installation is missing (run the install command first).";
            }
            // An IT-policy text answers this when even its fill left it missing.
            if (entry.store == TS_STORE_IT)
                return name + " is missing from " + where + " and has no default to fill in.";
            return name + " was missing from " + where + "; the store was rebuilt, so a second read finds it.";
        default:
            break;
    }
    return "the library answered an unexpected code for " + name + ".";
}

std::string TsJsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}
