// The tool's JSON, through nlohmann-json. Output is always valid UTF-8: the
// stores hold text in the suite's code page, so a text whose bytes are not
// UTF-8 is written as an array of its byte values (0 to 255), the form
// journalctl uses for such fields; a text that is UTF-8 stays a string. Either
// form reads back to the same bytes, so a dump loads back byte for byte.
#ifndef TOLVAR_TOOLS_JSON_OUT_H
#define TOLVAR_TOOLS_JSON_OUT_H

#include <nlohmann/json.hpp>
#include <string>

// Members stay in the order they were added, as the tool has always printed them.
using TsJson = nlohmann::ordered_json;

// A text that may be in a code page: a string when its bytes are UTF-8, else
// the array of its bytes.
TsJson TsJsonText(const std::string& bytes);
// The bytes of either form of TsJsonText; false for any other value (a byte
// array with a member outside 0 to 255 among them).
bool TsJsonTextBytes(const TsJson& value, std::string* bytes);
// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool TsIsUtf8(const std::string& bytes);

// One line of JSON. A message string that carries bytes of a code page is
// written with U+FFFD in their place rather than refused.
std::string TsJsonLine(const TsJson& value);

// Parses a whole document; false on anything that is not exactly one JSON value.
bool TsJsonParse(const std::string& text, TsJson* value);

#endif
