/*
 * Decides by one UTF-8 check which of two forms a text takes in JSON, and turns either form back
 * into the same bytes. TsJsonText and TsJsonTextBytes are a pair: a change to what one writes must
 * be matched in what the other accepts. TsJsonTextBytes and TsJsonParse write their result only on
 * success.
 */
#include "json_out.h"

bool TsIsUtf8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t more = 0;
        unsigned long code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 could only start overlong forms, so the range begins at C2 and the test
            // after the loop need not cover two-byte forms.
            more = 1;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07u;
        } else {
            return false;
        }
        if (bytes.size() - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char t = static_cast<unsigned char>(bytes[i + k]);
            if ((t & 0xC0u) != 0x80u) return false;
            // For E2 82 AC the code goes from 0x02 to 0x82 to 0x20AC.
            code = (code << 6) | (t & 0x3Fu);
        }
        // Overlong three- and four-byte forms, surrogates, beyond U+10FFFF.
        if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) || (code >= 0xD800 && code <= 0xDFFF) ||
            code > 0x10FFFF) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

TsJson TsJsonText(const std::string& bytes) {
    if (TsIsUtf8(bytes)) return TsJson(bytes);
    TsJson array = TsJson::array();
    // The bytes of "caf" followed by E9 become [99,97,102,233].
    for (unsigned char c : bytes) array.push_back(static_cast<unsigned>(c));
    return array;
}

bool TsJsonTextBytes(const TsJson& value, std::string* bytes) {
    if (value.is_string()) {
        *bytes = value.get<std::string>();
        return true;
    }
    if (!value.is_array()) return false;
    std::string out;
    for (const TsJson& b : value) {
        // Compared at full width, since narrowing first could wrap a large number into range.
        if (!b.is_number_unsigned() || b.get<unsigned long long>() > 255) return false;
        out += static_cast<char>(b.get<unsigned>());
    }
    *bytes = out;
    return true;
}

std::string TsJsonLine(const TsJson& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool TsJsonParse(const std::string& text, TsJson* value) {
    TsJson parsed = TsJson::parse(text, nullptr, false);
    if (parsed.is_discarded()) return false;
    *value = std::move(parsed);
    return true;
}
