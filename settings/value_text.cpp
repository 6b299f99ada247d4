/*
 * Checks setting values given as text, gives them one canonical form, and converts between that
 * form and the text a store holds. TsCheckValueText is the centre: it picks a check by the entry's
 * kind, which either fills the canonical text or gives a reason and leaves that text untouched.
 * TsStoredText takes a canonical text towards the store, and TsValueFromStored comes back by
 * running what was stored through the same check, so both directions obey one rule. No state is
 * kept between calls.
 */
#include "value_text.h"

#include <stdio.h>

#include "TolvarDescribe.h"
#include "ascii.h"
#include "ini_engine.h"

namespace {

// Empty text counts as failing, so "" is no number and a lone "-" is not taken for a negative one.
bool AllOf(std::string_view text, bool (*digit)(char)) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!digit(c)) return false;
    }
    return true;
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return TsHexDigitValue(c) >= 0; }

// Decimal or 0x-hexadecimal digits, at most 32 bits: true and the value, or
// false and why not, in the words of a program's user ("-5" is negative
// rather than not digits).
bool ParseNumber(std::string_view text, unsigned long long* value, std::string* why) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    // The prefix needs at least one character after it: a bare "0x" is tried as decimal and
    // refused at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hex ? text.substr(2) : text;
    if (!AllOf(digits, hex ? IsHex : IsDecimal)) {
        *why = !text.empty() && text[0] == '-' && AllOf(text.substr(1), IsDecimal)
                   ? "a number cannot be negative: " + quoted
                   : "a number takes decimal digits or 0x and hexadecimal digits, 0 to 4294967295, not " + quoted;
        return false;
    }
    unsigned long long v = 0;
    for (char c : digits) {
        v = v * (hex ? 16u : 10u) + static_cast<unsigned>(hex ? TsHexDigitValue(c) : c - '0');
        // Tested after each digit, so v is at most 32 bits before the next multiplication and the
        // 64-bit sum cannot wrap, however long the text. "4294967296" reaches 429496729 after nine
        // digits and is refused at the tenth.
        if (v > 0xFFFFFFFFull) {
            *why = "a number is at most 4294967295 (0xFFFFFFFF), not " + quoted;
            return false;
        }
    }
    *value = v;
    return true;
}

// Gives binary values one spelling: "0AFF" and "0aff" both become "0aff".
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = TsFoldAscii(c);
    return out;
}

}  // namespace

std::string TsValueRuleText(const TsCatalogueEntry& entry) {
    if (entry.store == TS_STORE_SYSTEM) return "read only";
    const TsValueRule& rule = entry.rule;
    switch (entry.kind) {
        case SETTING_TYPE_BOOL:
            return "0 or 1";
        case SETTING_TYPE_DWORD:
            return std::to_string(rule.minimum) + " to " + std::to_string(rule.maximum);
        case SETTING_TYPE_SZ:
            return "a text of at most " + std::to_string(rule.maxLength) + " bytes without line breaks";
        case SETTING_TYPE_BINARY:
            return "0 to " + std::to_string(rule.maxLength) + " bytes as hexadecimal digits";
    }
    return "unknown";
}

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The canonical text is rebuilt from the parsed number, so "0x10" gives "16" and "007" gives "7".
// Both limits of the rule are themselves allowed.
bool CheckNumber(const TsCatalogueEntry& entry, std::string_view text, std::string* canonical, std::string* why) {
    unsigned long long v = 0;
    if (!ParseNumber(text, &v, why)) return false;
    if (v < entry.rule.minimum || v > entry.rule.maximum) {
        *why = "the value must be " + TsValueRuleText(entry) +
               (v == TOLVAR_MISSING_NUMBER ? " (4294967295 marks a missing value and is never stored)" : "") +
               ", not " + std::to_string(v);
        return false;
    }
    *canonical = std::to_string(v);
    return true;
}

bool CheckText(const TsCatalogueEntry& entry, std::string_view text, std::string* canonical, std::string* why) {
    if (TsHasLineBreak(text) || text.find('\0') != std::string_view::npos) {
        *why = "a text value cannot hold a line break or a NUL character";
        return false;
    }
    // Tested before the length, so the marker is refused for what it is whatever the entry's
    // limit.
    if (TsIsMissingTextMarker(text)) {
        *why = "the text " + Quoted(text) + " marks a missing value and is never stored";
        return false;
    }
    if (text.size() > entry.rule.maxLength) {
        *why = "the value must be " + TsValueRuleText(entry) + ", not " + std::to_string(text.size()) + " bytes";
        return false;
    }
    *canonical = std::string(text);
    return true;
}

bool CheckBinary(const TsCatalogueEntry& entry, std::string_view text, std::string* canonical, std::string* why) {
    // AllOf refuses empty text, so the empty value, zero bytes long, has to be let through here.
    if (!text.empty() && (text.size() % 2 != 0 || !AllOf(text, IsHex))) {
        *why = "binary values take an even number of hexadecimal digits, not " + Quoted(text);
        return false;
    }
    // Two digits make one byte: "0aff10" counts as 3 against the limit.
    if (text.size() / 2 > entry.rule.maxLength) {
        *why = "the value must be " + TsValueRuleText(entry) + ", not " + std::to_string(text.size() / 2) + " bytes";
        return false;
    }
    *canonical = Lower(text);
    return true;
}

}  // namespace

bool TsCheckValueText(const TsCatalogueEntry& entry, std::string_view text, std::string* canonical, std::string* why) {
    if (entry.store == TS_STORE_SYSTEM) {
        *why = "a read-only system setting (a registry value of the installation)";
        return false;
    }
    switch (entry.kind) {
        case SETTING_TYPE_BOOL:
            // Compared as text, not parsed: "01" and "0x1" are refused for a flag though a number
            // would take them.
            if (text != "0" && text != "1") {
                *why = "a flag takes 0 or 1, not " + Quoted(text);
                return false;
            }
            *canonical = std::string(text);
            return true;
        case SETTING_TYPE_DWORD:
            return CheckNumber(entry, text, canonical, why);
        case SETTING_TYPE_SZ:
            return CheckText(entry, text, canonical, why);
        case SETTING_TYPE_BINARY:
            return CheckBinary(entry, text, canonical, why);
    }
    *why = "a setting of no known kind";
    return false;
}

// Only the whole text, exactly as spelled, matches; a longer text containing the marker does not.
bool TsIsMissingTextMarker(std::string_view text) { return text == TOLVAR_MISSING_TEXT; }

// Expects a text that TsCheckValueText produced: std::stoull throws on one that does not begin
// with a number.
std::string TsStoredText(const TsCatalogueEntry& entry, const std::string& canonical) {
    if (entry.kind != SETTING_TYPE_DWORD) return canonical;
    // The signed decimal text of the 32 bits: 4294967294 is stored as -2.
    const unsigned long long v = std::stoull(canonical);
    // The longest result, "-2147483648", takes 12 bytes with its NUL.
    char text[16];
    snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(v))));
    return text;
}

// An entry of the system store gives false, since TsCheckValueText refuses it. The reason for a
// refusal is dropped.
bool TsValueFromStored(const TsCatalogueEntry& entry, std::string_view stored, std::string* canonical) {
    std::string why;
    switch (entry.kind) {
        case SETTING_TYPE_BOOL:
        case SETTING_TYPE_DWORD: {
            // What the integer read makes of it, as every number read does.
            DWORD v = 0;
            // Flags come this way too: a stored number 2 parses, then fails the check for "0" or
            // "1".
            if (!TsIniParseInt(stored, &v)) return false;
            return TsCheckValueText(entry, std::to_string(v), canonical, &why);
        }
        case SETTING_TYPE_SZ:
        case SETTING_TYPE_BINARY:
            return TsCheckValueText(entry, stored, canonical, &why);
    }
    return false;
}
