#include "values.h"

#include <stdio.h>

#include <algorithm>
#include <cctype>

namespace {
// Length of the "SETTING_" that begins every enumerator.
const size_t kPrefixLength = sizeof("SETTING_") - 1;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool SameText(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return i == a.size() && !b[i];
}

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Name(const TsCatalogueEntry& entry) { return entry.key; }

// The rule a number write must meet, for the settings that have one.
std::string NumberRule(long id) {
    switch (id) {
        case SETTING_INTERVAL:
        case SETTING_BALLOON_TIP_TIMEOUT:
            return "it accepts 10000 to 2147483647";
        case SETTING_AUTO_CONNECT:
        case SETTING_PROFILE_CONNECTIVITY:
        case SETTING_SECURITY_LEVEL:
            return "it accepts 0, 1 or 2";
        case SETTING_EXPORT_OPTION:
            return "it accepts 1, 2 or 3";
        default:
            return "4294967295 (0xFFFFFFFF) marks a missing value and is never stored";
    }
}

std::string StoreWords(TsStore store) {
    switch (store) {
        case TS_STORE_USER:
            return "the per-user settings file";
        case TS_STORE_IT:
            return "the IT-policy file";
        case TS_STORE_ADAPTER:
            return "the adapter-defaults file";
        case TS_STORE_IT_TOOL:
            return "the IT-tool file";
        case TS_STORE_SYSTEM:
            break;
    }
    return "the registry";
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
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string TsShortName(const TsCatalogueEntry& entry) { return entry.enumerator + kPrefixLength; }

std::vector<const TsCatalogueEntry*> TsClosestSettings(const std::string& text, size_t count) {
    size_t n = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&n);
    std::vector<std::pair<size_t, const TsCatalogueEntry*>> ranked;
    for (size_t i = 0; i < n; ++i) {
        const TsCatalogueEntry& e = entries[i];
        size_t d = std::min(
            {TsEditDistance(text, e.key), TsEditDistance(text, TsShortName(e)), TsEditDistance(text, e.enumerator)});
        ranked.emplace_back(d, &e);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const std::pair<size_t, const TsCatalogueEntry*>& x,
                        const std::pair<size_t, const TsCatalogueEntry*>& y) { return x.first < y.first; });
    std::vector<const TsCatalogueEntry*> result;
    for (size_t i = 0; i < ranked.size() && i < count; ++i) result.push_back(ranked[i].second);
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
        int digit = hex ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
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
    if (text.find_first_of("\r\n") != std::string::npos) {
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
        int high = HexValue(text[i]);
        int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            *error = "binary values take hexadecimal digits only, not " + Quoted(text);
            return false;
        }
        out.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    bytes->swap(out);
    return true;
}

std::string TsFormatHex(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string TsFormatNumber(unsigned long value) { return std::to_string(value); }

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

std::string TsResultMeaning(long code, const TsCatalogueEntry& entry, bool write) {
    const std::string name = Name(entry);
    const std::string where = StoreWords(entry.store);
    const bool system = entry.store == TS_STORE_SYSTEM;
    switch (code) {
        case ERROR_SUCCESS:
            return write ? name + " was changed." : name + " was read.";
        case ERROR_INVALID_DATA:
            if (system) return name + " is a read-only system setting in the registry; it can only be read as text.";
            return where + " holds no valid value for " + name + ", even after it was repaired.";
        case ERROR_INVALID_PARAMETER:
            if (system) return name + " is a read-only system setting in the registry; it can only be read as text.";
            if (!write) return where + " holds no valid " + TsKindName(entry.kind) + " for " + name + ".";
            if (entry.kind == SETTING_TYPE_DWORD) {
                return "the value was refused (" + NumberRule(static_cast<long>(entry.id)) + "), or " + where +
                       " could not be written.";
            }
            if (entry.kind == SETTING_TYPE_SZ) {
                const char* limit = entry.id == SETTING_DEF_EAP_SIM_ID ? "59" : "260";
                return std::string("the text was refused (") + name + " holds at most " + limit + " bytes), or " +
                       where + " could not be written.";
            }
            return where + " could not be written.";
        case ERROR_NOT_FOUND:
            if (system) {
                return std::string("the registry value \"") + entry.key +
                       "\" of the installation is missing (run the install command first).";
            }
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
