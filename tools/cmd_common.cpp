/*
 * Runs one parsed command and holds the reading, writing and reporting that the commands share.
 * TsRunCommand answers version and help itself, then looks the command up; one that uses the
 * stores must first pass TsCheckBeforeStores. The commands reach the library through helpers such
 * as TsReadSetting, TsReadExact and TsWritable, and a failed library call comes back as a result
 * code that TsSettingMeaning puts into words. Reports follow o.json: one JSON object on out, or
 * plain text with errors on err. The int a command or error report returns is the exit status.
 */
#include <string.h>

#include <vector>

#include "TolvarAdmin.h"
#include "TolvarDescribe.h"
#include "TolvarSettings.h"
#include "commands.h"
#include "safety.h"
#include "values.h"

namespace {
const char kTool[] = "tolvar-settings";

TsJson ErrorObject(const char* kind, const std::string& message) {
    TsJson error;
    error["kind"] = kind;
    error["message"] = message;
    return error;
}
}  // namespace

// An empty result means an installation is recorded; otherwise it is a finished sentence fragment,
// ready to follow a prefix.
std::string TsInstallationProblem() {
    char problem[1024];
    if (TsCheckInstallation(problem, sizeof problem)) return std::string();
    return std::string("no installation is recorded: ") + problem +
           "; run \"tolvar-settings install --bin-dir DIR --install-dir DIR\" as an administrator to record one";
}

// Only warns: it returns nothing and so cannot stop a command. The text goes to err, which leaves
// JSON on out parseable.
void TsWarnWithoutInstallation(std::ostream& err) {
    const std::string problem = TsInstallationProblem();
    if (!problem.empty()) err << kTool << ": " << problem << "\n";
}

// Returns the exit status so that a caller can report and leave in one return statement. With
// JSON, err stays silent and the error is part of the answer on out.
int TsUsageError(const TsCliOptions& o, const std::string& message, std::ostream& out, std::ostream& err) {
    if (o.json) {
        TsPrintJson(out, {{"ok", false}, {"error", ErrorObject("usage", message)}});
    } else {
        err << kTool << ": " << message << "\n";
    }
    return TS_EXIT_USAGE;
}

// For a correct call that could not be carried out. The exit status is the same one TsSettingError
// gives, so a program tells the two apart by the error's "kind": "failure" here, "settings" there.
int TsFailure(const TsCliOptions& o, const std::string& message, std::ostream& out, std::ostream& err) {
    if (o.json) {
        TsPrintJson(out, {{"ok", false}, {"error", ErrorObject("failure", message)}});
    } else {
        err << kTool << ": " << message << "\n";
    }
    return TS_EXIT_SETTINGS_ERROR;
}

void TsPrintJson(std::ostream& out, const TsJson& value) { out << TsJsonLine(value) << "\n"; }

TsJson TsJsonSetting(const TsSetting& e) {
    TsJson setting;
    setting["id"] = static_cast<long>(e.id);
    setting["name"] = e.enumerator;
    setting["store"] = TsStoreName(e.store);
    // A setting without a section gets JSON null, because a string cannot be built from a null
    // pointer.
    setting["section"] = e.section ? TsJson(e.section) : TsJson();
    setting["key"] = e.key;
    setting["kind"] = TsKindName(e.kind);
    return setting;
}

std::string TsSettingMeaning(long code, const TsSetting& entry, bool write, const std::string& reason) {
    // The library refused the write because the store's lock could not be
    // taken: that, not the store, is what failed.
    const std::string refusal = write && code == ERROR_INVALID_PARAMETER ? TsSettingsLockRefusal() : "";
    // An empty refusal, which reads and other codes also give, falls through to the general
    // meaning of the code.
    if (!refusal.empty()) return "the value was not stored: " + refusal + "; nothing was written.";
    return TsResultMeaning(code, entry, write, reason);
}

TsJson TsJsonError(long code, const TsSetting& entry, bool write, const std::string& reason) {
    std::string name = TsResultName(code);
    TsJson error;
    error["kind"] = "settings";
    error["code"] = code;
    // Keeps the part before the first space, so "NAME (5)" would give "NAME". Without a space,
    // find returns npos and substr keeps the whole name.
    error["codeName"] = name.substr(0, name.find(' '));
    error["message"] = TsSettingMeaning(code, entry, write, reason);
    return error;
}

int TsSettingError(const TsCliOptions& o, long code, const TsSetting& entry, bool write, std::ostream& out,
                   std::ostream& err, const std::string& reason) {
    if (o.json) {
        TsPrintJson(
            out,
            {{"ok", false}, {"setting", TsJsonSetting(entry)}, {"error", TsJsonError(code, entry, write, reason)}});
    } else {
        err << kTool << ": " << (write ? "set " : "get ") << entry.key << ": " << TsResultName(code) << ": "
            << TsSettingMeaning(code, entry, write, reason) << "\n";
    }
    return TS_EXIT_SETTINGS_ERROR;
}

// Gives the value both as text and as JSON. The length matters to binary settings only, where 0
// means as long as the stored text; it must not exceed kTsMaxBinaryBytes, the size of the buffer
// it is used with.
TsReadValue TsReadSetting(CTolvarSettings& settings, const TsSetting& entry, unsigned long length) {
    TsReadValue r;
    switch (entry.kind) {
        case SETTING_TYPE_BOOL: {
            int value = 0;
            r.code = settings.GetSetting(entry.id, &value);
            r.text = std::to_string(value);
            // An int goes in, so JSON shows the number 1, not true.
            r.json = value;
            break;
        }
        case SETTING_TYPE_DWORD: {
            unsigned long value = 0;
            r.code = settings.GetSetting(entry.id, &value);
            r.text = TsFormatNumber(value);
            r.json = value;
            break;
        }
        case SETTING_TYPE_SZ: {
            char buffer[1024];
            memset(buffer, 0, sizeof buffer);
            r.code = settings.GetSetting(entry.id, buffer, sizeof buffer);
            // A per-user text that was missing is answered as not found even
            // though the repair just provisioned it; the second read is real.
            if (r.code == ERROR_NOT_FOUND && entry.store == TOLVAR_STORE_USER) {
                // Cleared again so that nothing the first read left behind can mix with the
                // second. There is just one retry: a second not found stands.
                memset(buffer, 0, sizeof buffer);
                r.code = settings.GetSetting(entry.id, buffer, sizeof buffer);
            }
            r.text = buffer;
            r.json = TsJsonText(r.text);
            break;
        }
        case SETTING_TYPE_BINARY: {
            // The store keeps no length, but its text does: without --length
            // the library reads as many bytes as the stored text holds, so
            // zero bytes at the end are shown too.
            if (!length) {
                // If the read fails, value keeps its initial state, and the text made from it is
                // dropped after the switch.
                TsValue value;
                r.code = TsReadExact(settings, entry, &value);
                r.text = TsValueText(value);
                r.json = r.text;
                break;
            }
            unsigned char bytes[kTsMaxBinaryBytes];
            memset(bytes, 0, sizeof bytes);
            r.code = settings.GetSetting(entry.id, bytes, length);
            if (r.code == ERROR_NOT_FOUND && entry.store == TOLVAR_STORE_USER) {
                memset(bytes, 0, sizeof bytes);
                r.code = settings.GetSetting(entry.id, bytes, length);
            }
            // Shows as many bytes as were asked for; those the library did not fill are 00 from
            // the memset.
            r.text = TsFormatHex(bytes, length);
            r.json = r.text;
            break;
        }
    }
    // A failed read must not pass for a value: a bool whose variable is still 0 would otherwise
    // show "0". Callers get an empty text and JSON null, and have to look at code.
    if (r.code != ERROR_SUCCESS) {
        r.text.clear();
        r.json = TsJson();
    }
    return r;
}

IT_SETTING_LOC TsLocation(const TsCliOptions& o) {
    return o.itAdmin ? IT_SETTING_LOC_IT_ADMIN : IT_SETTING_LOC_DEFAULT;
}

long TsWriteSetting(CTolvarSettings& settings, const TsSetting& entry, const TsValue& value) {
    // The SetSetting of the setting's kind, with its result and announcement.
    return TolvarSetValueText(settings, static_cast<int>(entry.id), value.text.c_str());
}

// Empty for a system setting, which lives in the registry, and also when the library gives no
// path.
std::string TsStoreFile(const CTolvarSettings& settings, const TsSetting& entry) {
    char path[TOLVAR_PATH_SIZE] = {0};
    if (entry.store == TOLVAR_STORE_SYSTEM ||
        TolvarGetStorePath(settings, entry.store, path, static_cast<TOLVAR_DWORD>(sizeof path)) != 0) {
        return std::string();
    }
    return path;
}

// The reason is written only on refusal; when the setting is writable, the caller's string keeps
// what it held.
bool TsWritable(CTolvarSettings& settings, const TsSetting& entry, std::string* reason) {
    char why[1024] = {0};
    if (TolvarIsWritable(settings, static_cast<int>(entry.id), why, static_cast<TOLVAR_DWORD>(sizeof why)) ==
        ERROR_SUCCESS)
        return true;
    *reason = why;
    return false;
}

TsOrigin TsOriginOf(CTolvarSettings& settings, const TsSetting& entry) {
    // Indexed by nOrigin, so the order must follow the TOLVAR_ORIGIN_ values, with "missing" last.
    // The range check below keeps the index inside the table.
    static const char* const kKinds[] = {"store", "registry", "master", "built-in", "missing"};
    TOLVAR_SETTING_ORIGIN origin = {};
    origin.cbSize = sizeof origin;
    if (TolvarGetSettingOrigin(settings, static_cast<int>(entry.id), &origin) != ERROR_SUCCESS || origin.nOrigin < 0 ||
        origin.nOrigin > TOLVAR_ORIGIN_MISSING) {
        return {"missing", std::string()};
    }
    return {kKinds[origin.nOrigin], origin.szFile};
}

// Changes *value only on ERROR_SUCCESS, so after a failure the caller still has what it passed in.
long TsReadExact(CTolvarSettings& settings, const TsSetting& entry, TsValue* value) {
    // The library's read repairs and provisions as GetSetting does, and reads
    // a binary value with the length its stored text has.
    char text[TOLVAR_VALUE_TEXT_SIZE] = {0};
    const long code =
        TolvarGetValueText(settings, static_cast<int>(entry.id), text, static_cast<TOLVAR_DWORD>(sizeof text));
    if (code != ERROR_SUCCESS) return code;
    // A value text in its one form already, and a value of the kind even
    // where a hand-edited store breaks the range.
    value->kind = entry.kind;
    value->text = text;
    return ERROR_SUCCESS;
}

int TsRunCommand(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    // Version and help come before the lookup, so neither needs a known command or the store
    // check. If both are given, version wins.
    if (o.version) {
        if (o.json) {
            TsPrintJson(out, {{"ok", true}, {"version", TOLVAR_TOOL_VERSION}});
        } else {
            out << "tolvar-settings " << TOLVAR_TOOL_VERSION << "\n";
        }
        return TS_EXIT_OK;
    }
    if (o.help) {
        std::string text = TsHelpText(o.command);
        if (o.json) {
            TsPrintJson(out, {{"ok", true}, {"help", text}});
        } else {
            out << text;
        }
        return TS_EXIT_OK;
    }
    const TsCommand* command = TsFindCommand(o.command);
    if (!command) return TsUsageError(o, "unknown command \"" + o.command + "\"", out, err);
    // A command that leaves the stores alone skips the check, and so still works where the check
    // would fail.
    if (!command->usesStores) return command->run(o, out, err);
    int status = 0;
    if (!TsCheckBeforeStores(o, out, err, &status)) return status;
    // Has to be a named variable: it then lives until the command has returned, while a temporary
    // would be gone before the command began.
    TsLockWaitNotice notice(err);
    return command->run(o, out, err);
}
