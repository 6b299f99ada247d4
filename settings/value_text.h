// Values as text, the one form the describing interface, dumps and loads use
// for every kind, checked against the catalogue's value rules: the rule book
// the library's own writes follow (IsDwordSettingValid, IsSzSettingValid).
#ifndef TOLVAR_SETTINGS_VALUE_TEXT_H
#define TOLVAR_SETTINGS_VALUE_TEXT_H

#include <string>
#include <string_view>

#include "catalogue.h"

// Parses a value text for the entry's kind and checks it against its rule.
// True with *canonical the value text in its one form (flags "0"/"1",
// numbers unsigned decimal, binary lower-case hexadecimal), or false with a
// one-line reason. Numbers may also come as 0x and hexadecimal digits. A
// system setting refuses every value, a text setting the missing-value
// marker.
bool TsCheckValueText(const TsCatalogueEntry& entry, std::string_view text, std::string* canonical, std::string* why);

// True for the text a string read gives when the key is missing: stored, it
// would read back as no value at all (and set off the per-user repair), so
// no write takes it as a text value.
bool TsIsMissingTextMarker(std::string_view text);

// The text a store holds for a canonical value text: flags and texts as they
// are (the writer quotes texts), numbers as the signed decimal of their 32
// bits ("4294967294" is "-2"), binary values as they are.
std::string TsStoredText(const TsCatalogueEntry& entry, const std::string& canonical);

// What a store's value (as a string read returns it) means: true with the
// canonical value text when a read of the setting would give that value
// and the rule takes it; false when it would not (a flag other than 0 or 1,
// an empty or marker number, a text or binary value the rule refuses).
bool TsValueFromStored(const TsCatalogueEntry& entry, std::string_view stored, std::string* canonical);

// "0 or 1", "10000 to 2147483647", "a text of at most 59 bytes without line
// breaks", "0 to 127 bytes as hexadecimal digits", "read only".
std::string TsValueRuleText(const TsCatalogueEntry& entry);

#endif
