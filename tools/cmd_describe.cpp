// describe and writable: what is known about one setting, and whether this
// user may change it.
#include "TolvarAdmin.h"
#include "TolvarSettings.h"
#include "admin.h"
#include "commands.h"
#include "file_tests.h"
#include "values.h"

namespace {
// What describe finds out about one setting, before it prints any of it.
struct Description {
    std::string file;  // empty for a registry value
    TsDefault byDefault;
    // builtIn means something only when this is true.
    bool hasBuiltIn = false;
    TsValue builtIn;
    long code = ERROR_SUCCESS;  // of the read of the current value
    TsValue current;
    bool writable = false;
    // A starting text only; TsWritable replaces it whenever it refuses.
    std::string notWritableBecause = "a read-only system setting";
};

// A failed read does not end the collecting: its code is kept beside the other facts, and the
// printers decide how to show it.
Description Describe(CTolvarSettings& settings, const TsSetting& e) {
    Description d;
    d.file = TsStoreFile(settings, e);
    d.byDefault = TsDefaultOf(settings, e);
    d.hasBuiltIn = TsBuiltInDefault(e, &d.builtIn);
    if (e.store == TOLVAR_STORE_SYSTEM) {
        TsReadValue read = TsReadSetting(settings, e, 0);
        d.code = read.code;
        // A system value is kept as its display text and marked as a text whatever the setting's
        // kind, so the printers handle it as a string.
        d.current.kind = SETTING_TYPE_SZ;
        d.current.text = read.text;
    } else {
        d.code = TsReadExact(settings, e, &d.current);
    }
    d.writable = TsWritable(settings, e, &d.notWritableBecause);
    return d;
}

void PrintDescriptionJson(const TsSetting& e, const Description& d, std::ostream& out) {
    const TsDefault& byDefault = d.byDefault;
    TsJson j = {{"ok", true}, {"setting", TsJsonSetting(e)}};
    j["file"] = d.file.empty() ? TsJson() : TsJsonText(d.file);
    j["range"] = TsValueRange(e);
    // The same rule as numbers, for programs.
    const TsRule rule = TsRuleOf(e);
    // Exactly one form of limit is given: a writable bool or number has minimum and maximum, a
    // writable text or binary value has maxBytes, and a read-only setting has neither.
    if (!rule.readOnly && (e.kind == SETTING_TYPE_BOOL || e.kind == SETTING_TYPE_DWORD)) {
        j["minimum"] = rule.minimum;
        j["maximum"] = rule.maximum;
    } else if (!rule.readOnly) {
        j["maxBytes"] = rule.maxBytes;
    }
    // An unknown default is null rather than left out, so these three keys can be relied on. Of
    // "value" and "error", by contrast, just one appears.
    j["default"] = byDefault.known ? TsValueJson(byDefault.value) : TsJson();
    j["defaultFrom"] = byDefault.known ? TsJson(byDefault.from) : TsJson();
    j["builtInDefault"] = d.hasBuiltIn ? TsValueJson(d.builtIn) : TsJson();
    if (d.code == ERROR_SUCCESS) {
        j["value"] = TsValueJson(d.current);
    } else {
        j["error"] = TsJsonError(d.code, e, false);
    }
    j["writable"] = d.writable;
    if (!d.writable) j["notWritableBecause"] = d.notWritableBecause;
    TsPrintJson(out, j);
}

void PrintDescriptionText(const TsSetting& e, const Description& d, std::ostream& out) {
    const TsDefault& byDefault = d.byDefault;
    std::string defaultText = "none";
    if (byDefault.known) {
        defaultText = TsValueText(byDefault.value) + " (" + byDefault.from +
                      (byDefault.note.empty() ? "" : ": " + byDefault.note) + ")";
        // The built-in default is added only where another source overrides it. With 5 from
        // elsewhere and a built-in 3, the line ends in "; built-in 3".
        if (byDefault.from != "built-in" && d.hasBuiltIn) defaultText += "; built-in " + TsValueText(d.builtIn);
    }
    struct Line {
        const char* label;
        std::string text;
    };
    const Line lines[] = {
        {"setting", TsDescribed(e) + ", " + e.enumerator},
        {"kind", TsKindName(e.kind)},
        {"store", std::string(TsStoreName(e.store)) + " (" + TsStoreLabel(e.store) + ")"},
        {"file", d.file.empty() ? "(registry, HKEY_LOCAL_MACHINE\\" TOLVAR_KEY_SUITE ")" : d.file},
        {"section", e.section ? e.section : "(registry)"},
        {"key", e.key},
        {"range", TsValueRange(e)},
        {"default", defaultText},
        {"value", d.code == ERROR_SUCCESS ? TsValueText(d.current) : "error " + TsResultName(d.code)},
        {"writable", d.writable ? "yes" : "no: " + d.notWritableBecause},
    };
    for (const Line& l : lines) {
        std::string label = l.label;
        // Pads the label to ten columns: "key" gets seven spaces, "writable" two. A label must not
        // be longer than ten characters, since the subtraction is unsigned and would wrap to a
        // huge count.
        out << label << std::string(10 - label.size(), ' ') << l.text << "\n";
    }
}
}  // namespace

// TsResolveOrReport has already printed the problem when it returns null, so only its status is
// passed on. A value that cannot be read is part of the description and still ends in TS_EXIT_OK.
int TsCmdDescribe(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    int status = 0;
    const TsSetting* entry = TsResolveOrReport(o, o.positional[0], out, err, &status);
    if (!entry) return status;
    CTolvarSettings settings(TsLocation(o));
    const Description d = Describe(settings, *entry);
    if (o.json) {
        PrintDescriptionJson(*entry, d, out);
    } else {
        PrintDescriptionText(*entry, d, out);
    }
    return TS_EXIT_OK;
}

// Both answers exit with TS_EXIT_OK; a script has to read "true" or "false" from the output, not
// from the exit status.
int TsCmdWritable(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    int status = 0;
    const TsSetting* entry = TsResolveOrReport(o, o.positional[0], out, err, &status);
    if (!entry) return status;
    CTolvarSettings settings(TsLocation(o));
    std::string reason;
    const bool writable = TsWritable(settings, *entry, &reason);
    if (o.json) {
        TsJson j = {{"ok", true}, {"setting", TsJsonSetting(*entry)}, {"writable", writable}};
        if (!writable) j["notWritableBecause"] = reason;
        TsPrintJson(out, j);
    } else {
        out << (writable ? "true" : "false: " + reason) << "\n";
    }
    return TS_EXIT_OK;
}
