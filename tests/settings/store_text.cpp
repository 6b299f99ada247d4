#include "settings/store_text.h"

#include <cctype>
#include <sstream>

std::string TsTestParseStore(const std::string& text, std::map<std::string, std::string>* values,
                             std::map<std::string, int>* counts) {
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
        if (eq == std::string::npos || eq == first || section.empty()) return "unparsable line: " + line;
        std::string key = section + "/" + line.substr(first, eq - first);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (values) (*values)[key] = line.substr(eq + 1);
        if (counts) ++(*counts)[key];
    }
    return std::string();
}
