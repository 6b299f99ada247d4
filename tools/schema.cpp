/*
 * Builds a JSON Schema from the catalogue: TsSettingsSchema walks the entries of TsSettings,
 * ValueSchema turns the kind and rule of each into constraints, and the loop adds the descriptive
 * texts, the x-tolvar members and the default. Defaults are asked for without a settings object,
 * so no installation's master file has a part in them.
 */
#include "schema.h"

#include "admin.h"
#include "values.h"

namespace {
// A text travels as a string or, when it is no UTF-8, as its bytes.
TsJson TextSchema(size_t maxBytes) {
    // The limit counts bytes, while JSON Schema's maxLength counts characters, so it goes in a
    // member of its own, which standard validators do not enforce.
    return {{"oneOf",
             {{{"type", "string"}},
              {{"type", "array"}, {"items", {{"type", "integer"}, {"minimum", 0}, {"maximum", 255}}}}}},
            {"x-tolvar-maxBytes", maxBytes}};
}

TsJson ValueSchema(const TsSetting& e) {
    const TsRule rule = TsRuleOf(e);
    TsJson schema;
    switch (e.kind) {
        case SETTING_TYPE_BOOL:
        case SETTING_TYPE_DWORD:
            schema = {{"type", "integer"}, {"minimum", rule.minimum}, {"maximum", rule.maximum}};
            break;
        case SETTING_TYPE_SZ:
            schema = TextSchema(rule.readOnly ? 259 : rule.maxBytes);
            break;
        case SETTING_TYPE_BINARY:
            // A limit of 4 gives {0,4}: up to eight lower-case hex digits in whole pairs, with the
            // empty string allowed.
            schema = {{"type", "string"},
                      {"pattern", "^([0-9a-f]{2}){0," + std::to_string(rule.maxBytes) + "}$"},
                      {"x-tolvar-maxBytes", rule.maxBytes}};
            break;
    }
    // The range describes what a write accepts, so it is dropped here; erase does nothing for
    // kinds that never had these members.
    if (rule.readOnly) {
        schema.erase("minimum");
        schema.erase("maximum");
        schema["readOnly"] = true;
    }
    return schema;
}
}  // namespace

TsJson TsSettingsSchema() {
    TsJson properties = TsJson::object();
    size_t count = 0;
    const TsSetting* entries = TsSettings(&count);
    for (size_t i = 0; i < count; ++i) {
        const TsSetting& e = entries[i];
        TsJson p = ValueSchema(e);
        p["title"] = e.enumerator;
        p["description"] =
            std::string(TsKindName(e.kind)) + " of the " + TsStoreLabel(e.store) + " store" +
            (e.section ? std::string(", [") + e.section + "] " + e.key : ", registry value " + std::string(e.key)) +
            (e.store == TOLVAR_STORE_SYSTEM ? "; read only" : "; a write takes " + TsValueRange(e));
        p["x-tolvar-id"] = static_cast<long>(e.id);
        p["x-tolvar-kind"] = TsKindName(e.kind);
        p["x-tolvar-store"] = TsStoreName(e.store);
        p["x-tolvar-section"] = e.section ? TsJson(e.section) : TsJson();
        TsValue builtIn;
        // Tested first, because such a default depends on the installation and no single value can
        // be printed; a setting with neither sort of default gets no default member.
        if (TsDefaultFollowsMachine(e)) {
            p["x-tolvar-default"] = "the installation's CCX feature flag";
        } else if (TsBuiltInDefault(e, &builtIn)) {
            p["default"] = TsValueJson(builtIn);
        }
        properties[e.key] = std::move(p);
    }
    // No member is listed as required, so an object with only some of the settings fits, while a
    // key outside the catalogue does not.
    return {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
            {"$id", "https://tolvar.example/schemas/tolvar-settings.schema.json"},
            {"title", "TolvarSettings settings"},
            {"description",
             "Every setting of the catalogue by its INI key or registry value name, with its kind, store and the "
             "values a write accepts. Texts are bytes of the suite's code page: a string when they are UTF-8, "
             "else the array of their byte values. Generated from the catalogue at build time."},
            {"type", "object"},
            {"properties", std::move(properties)},
            {"additionalProperties", false}};
}
