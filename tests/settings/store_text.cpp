/*
 * Turns settings text into a map of lower-case "section/key" names and checks it against the
 * catalogue. TsTestWholeSettingsText runs TsTestParseStore first, then looks up each per-user
 * catalogue entry in the maps it filled and passes the value to ValueOfKind. The first fault found
 * ends the work and comes back as text.
 */
#include "settings/store_text.h"

#include <cctype>
#include <sstream>

#include "settings/catalogue.h"

// Both maps are added to, not cleared, and after a fault they keep what the earlier lines gave.
std::string TsTestParseStore(const std::string& text, std::map<std::string, std::string>* values,
                             std::map<std::string, int>* counts) {
    // std::getline returns an unended last line like any other, so a cut-off tail has to be caught
    // here.
    if (!text.empty() && text.back() != '\n') return "last line not ended";
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == ';') continue;
        if (line[first] == '[') {
            size_t close = line.find(']', first);
            if (close == std::string::npos) return "torn section line: " + line;
            section = line.substr(first + 1, close - first - 1);
            continue;
        }
        size_t eq = line.find('=');
        // Since first is not a blank, eq == first means an empty key, as in "=1"; a key before any
        // section line is refused too.
        if (eq == std::string::npos || eq == first || section.empty()) return "unparsable line: " + line;
        std::string key = section + "/" + line.substr(first, eq - first);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (values) (*values)[key] = line.substr(eq + 1);
        if (counts) ++(*counts)[key];
    }
    return std::string();
}

namespace {
bool ValueOfKind(SETTING_TYPE kind, const std::string& v) {
    switch (kind) {
        case SETTING_TYPE_BOOL:
            return v == "0" || v == "1";
        case SETTING_TYPE_DWORD: {
            // "-2" is checked from index 1; "" and "-" have no digits left and fail. Size is not
            // limited.
            size_t i = (!v.empty() && v[0] == '-') ? 1 : 0;
            if (i == v.size()) return false;
            for (; i < v.size(); ++i) {
                if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
            }
            return true;
        }
        case SETTING_TYPE_SZ:
            return true;
        case SETTING_TYPE_BINARY:
            // Two digits make a byte: "0a0b" passes, "0a0" does not, and an empty value passes.
            if (v.size() % 2 != 0) return false;
            for (char c : v) {
                if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            }
            return true;
    }
    return false;
}
}  // namespace

std::string TsTestWholeSettingsText(const std::string& text, std::map<std::string, std::string>* values) {
    if (text.empty()) return "empty file";
    std::map<std::string, std::string> found;
    std::map<std::string, int> counts;
    std::string fault = TsTestParseStore(text, &found, &counts);
    if (!fault.empty()) return fault;
    size_t count = 0;
    const TsCatalogueEntry* all = TsCatalogueEntries(&count);
    for (size_t i = 0; i < count; ++i) {
        if (all[i].store != TS_STORE_USER) continue;
        std::string key = std::string(all[i].section) + "/" + all[i].key;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto it = found.find(key);
        if (it == found.end()) return std::string("missing key ") + all[i].key;
        // The values map hides a repeated key, so only the count shows it.
        if (counts[key] != 1) return std::string("key twice: ") + all[i].key;
        if (!ValueOfKind(all[i].kind, it->second)) return std::string("bad value of ") + all[i].key + ": " + it->second;
    }
    // Swapped only on success, so a fault leaves the caller's map untouched.
    if (values) values->swap(found);
    return std::string();
}
