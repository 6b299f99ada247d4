/*
 * Parses text with nlohmann-json and copies the result recursively into a JsonValue tree, so
 * callers handle no library types.
 */
#include "json_view.h"

#include <nlohmann/json.hpp>

namespace {
JsonValue Convert(const nlohmann::json& j) {
    JsonValue v;
    if (j.is_boolean()) {
        v.type = JsonValue::TYPE_BOOL;
        v.boolean = j.get<bool>();
    } else if (j.is_number()) {
        v.type = JsonValue::TYPE_NUMBER;
        // Integers become doubles too, so those beyond 2^53 may be rounded.
        v.number = j.get<double>();
    } else if (j.is_string()) {
        v.type = JsonValue::TYPE_STRING;
        v.text = j.get<std::string>();
    } else if (j.is_array()) {
        v.type = JsonValue::TYPE_ARRAY;
        for (const nlohmann::json& item : j) v.items.push_back(Convert(item));
    } else if (j.is_object()) {
        v.type = JsonValue::TYPE_OBJECT;
        for (auto it = j.begin(); it != j.end(); ++it) v.members[it.key()] = Convert(it.value());
    }
    return v;
}
}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
    // Static because a reference to it is returned; chained lookups through a missing key also end
    // here.
    static const JsonValue none;
    auto it = members.find(key);
    return type == TYPE_OBJECT && it != members.end() ? it->second : none;
}

bool JsonParse(const std::string& text, JsonValue* value) {
    // With exceptions off, malformed text gives a discarded value, and the caller's *value stays
    // as it was.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return false;
    *value = Convert(parsed);
    return true;
}
