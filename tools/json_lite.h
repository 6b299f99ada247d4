// A minimal JSON reader for the --json form the tool writes (load reads it
// back, the tests check it): objects, arrays, strings (with the escapes the
// tool writes), numbers, true, false, null. Parse fails on anything else,
// trailing text included.
#ifndef TOLVAR_TOOLS_JSON_LITE_H
#define TOLVAR_TOOLS_JSON_LITE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

struct JsonValue {
    enum Type { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } type = NUL;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    bool Has(const std::string& key) const { return type == OBJECT && members.count(key) != 0; }
    // The member, or a null value when missing.
    const JsonValue& operator[](const std::string& key) const;
};

// True and the value when text is exactly one JSON value (blanks around it).
bool JsonParse(const std::string& text, JsonValue* value);

#endif
