// The tool's JSON output as the tests look at it: a plain tree read through
// nlohmann-json (a strict parser, so output that is not JSON, or not UTF-8,
// fails the test that reads it).
#ifndef TOLVAR_TESTS_TOOLS_JSON_VIEW_H
#define TOLVAR_TESTS_TOOLS_JSON_VIEW_H

#include <map>
#include <string>
#include <vector>

struct JsonValue {
    enum Type { TYPE_NULL, TYPE_BOOL, TYPE_NUMBER, TYPE_STRING, TYPE_ARRAY, TYPE_OBJECT } type = TYPE_NULL;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    bool Has(const std::string& key) const { return type == TYPE_OBJECT && members.count(key) != 0; }
    // The member, or a null value when missing.
    const JsonValue& operator[](const std::string& key) const;
};

// True and the value when text is exactly one JSON value (blanks around it).
bool JsonParse(const std::string& text, JsonValue* value);

#endif
