// Setting names and values as the tool reads and prints them: pure functions,
// no I/O and no library calls, so they can be unit tested.
#ifndef TOLVAR_TOOLS_VALUES_H
#define TOLVAR_TOOLS_VALUES_H

#include <stddef.h>

#include <string>
#include <vector>

#include "settings/catalogue.h"

// Longest binary value the library stores (two hex digits a byte in 256).
const size_t kTsMaxBinaryBytes = 127;

// A setting by its enumerator (with or without "SETTING_"), its INI key or
// registry value name, or its number; case-insensitive. Null when unknown.
const TsCatalogueEntry* TsResolveSetting(const std::string& text);

// The catalogued settings nearest to an unknown name, nearest first.
std::vector<const TsCatalogueEntry*> TsClosestSettings(const std::string& text, size_t count);

// Levenshtein distance, ignoring ASCII case.
size_t TsEditDistance(const std::string& a, const std::string& b);

// The enumerator without its "SETTING_" prefix ("HIDE_TRAY_ICON").
std::string TsShortName(const TsCatalogueEntry& entry);

// The message for an unknown setting, naming the closest ones.
std::string TsUnknownSettingMessage(const std::string& text);

// Value parsers: true and the value, or false and a one-line reason.
bool TsParseFlag(const std::string& text, int* value, std::string* error);
// Decimal or 0x-hexadecimal, 0 to 0xFFFFFFFF; no sign, no blanks, no junk.
bool TsParseNumber(const std::string& text, unsigned long* value, std::string* error);
// Text as given, but never a line break (the store is a line-based file).
bool TsCheckText(const std::string& text, std::string* error);
// An even number of hexadecimal digits, at most kTsMaxBinaryBytes bytes.
bool TsParseHex(const std::string& text, std::vector<unsigned char>* bytes, std::string* error);

std::string TsFormatHex(const unsigned char* bytes, size_t count);
std::string TsFormatNumber(unsigned long value);

const char* TsKindName(SETTING_TYPE kind);  // flag, number, text, binary
const char* TsStoreName(TsStore store);     // user, it, adapter, it-tool, system
bool TsParseStoreName(const std::string& text, TsStore* store);

// "ERROR_INVALID_PARAMETER (87)" and the like.
std::string TsResultName(long code);
// What a result code means for this setting, as one sentence.
std::string TsResultMeaning(long code, const TsCatalogueEntry& entry, bool write);

// JSON string literal of a text, quotes included.
std::string TsJsonString(const std::string& text);

#endif
