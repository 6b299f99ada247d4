#include <string.h>

#include "TolvarSettings.h"
#include "commands.h"
#include "values.h"

namespace {
const char kTool[] = "tolvar-settings";

std::string JsonNull(const char* text) { return text ? TsJsonString(text) : std::string("null"); }
}  // namespace

int TsUsageError(const TsCliOptions& o, const std::string& message, std::ostream& out, std::ostream& err) {
    if (o.json) {
        out << "{\"ok\":false,\"error\":{\"kind\":\"usage\",\"message\":" << TsJsonString(message) << "}}\n";
    } else {
        err << kTool << ": " << message << "\n";
    }
    return TS_EXIT_USAGE;
}

int TsFailure(const TsCliOptions& o, const std::string& message, std::ostream& out, std::ostream& err) {
    if (o.json) {
        out << "{\"ok\":false,\"error\":{\"kind\":\"failure\",\"message\":" << TsJsonString(message) << "}}\n";
    } else {
        err << kTool << ": " << message << "\n";
    }
    return TS_EXIT_SETTINGS_ERROR;
}

std::string TsJsonSettingMembers(const TsCatalogueEntry& e) {
    return "\"id\":" + std::to_string(static_cast<long>(e.id)) + ",\"name\":" + TsJsonString(e.enumerator) +
           ",\"store\":" + TsJsonString(TsStoreName(e.store)) + ",\"section\":" + JsonNull(e.section) +
           ",\"key\":" + TsJsonString(e.key) + ",\"kind\":" + TsJsonString(TsKindName(e.kind));
}

std::string TsJsonError(long code, const TsCatalogueEntry& entry, bool write) {
    std::string name = TsResultName(code);
    std::string bare = name.substr(0, name.find(' '));
    return "{\"kind\":\"settings\",\"code\":" + std::to_string(code) + ",\"codeName\":" + TsJsonString(bare) +
           ",\"message\":" + TsJsonString(TsResultMeaning(code, entry, write)) + "}";
}

int TsSettingError(const TsCliOptions& o, long code, const TsCatalogueEntry& entry, bool write, std::ostream& out,
                   std::ostream& err) {
    if (o.json) {
        out << "{\"ok\":false,\"setting\":{" << TsJsonSettingMembers(entry)
            << "},\"error\":" << TsJsonError(code, entry, write) << "}\n";
    } else {
        err << kTool << ": " << (write ? "set " : "get ") << entry.key << ": " << TsResultName(code) << ": "
            << TsResultMeaning(code, entry, write) << "\n";
    }
    return TS_EXIT_SETTINGS_ERROR;
}

TsReadValue TsReadSetting(CTolvarSettings& settings, const TsCatalogueEntry& entry, unsigned long length) {
    TsReadValue r;
    switch (entry.kind) {
        case SETTING_TYPE_BOOL: {
            int value = 0;
            r.code = settings.GetSetting(entry.id, &value);
            r.text = r.json = std::to_string(value);
            break;
        }
        case SETTING_TYPE_DWORD: {
            unsigned long value = 0;
            r.code = settings.GetSetting(entry.id, &value);
            r.text = r.json = TsFormatNumber(value);
            break;
        }
        case SETTING_TYPE_SZ: {
            char buffer[1024];
            memset(buffer, 0, sizeof buffer);
            r.code = settings.GetSetting(entry.id, buffer, sizeof buffer);
            // A per-user text that was missing is answered as not found even
            // though the repair just provisioned it; the second read is real.
            if (r.code == ERROR_NOT_FOUND && entry.store == TS_STORE_USER) {
                memset(buffer, 0, sizeof buffer);
                r.code = settings.GetSetting(entry.id, buffer, sizeof buffer);
            }
            r.text = buffer;
            r.json = TsJsonString(buffer);
            break;
        }
        case SETTING_TYPE_BINARY: {
            unsigned char bytes[kTsMaxBinaryBytes];
            memset(bytes, 0, sizeof bytes);
            unsigned long wanted = length ? length : static_cast<unsigned long>(kTsMaxBinaryBytes);
            r.code = settings.GetSetting(entry.id, bytes, wanted);
            if (r.code == ERROR_NOT_FOUND && entry.store == TS_STORE_USER) {
                memset(bytes, 0, sizeof bytes);
                r.code = settings.GetSetting(entry.id, bytes, wanted);
            }
            size_t n = wanted;
            // The store keeps no length: without one, zero padding is dropped,
            // down to one byte so a zero value still shows.
            if (!length) {
                while (n > 1 && bytes[n - 1] == 0) --n;
            }
            r.text = TsFormatHex(bytes, n);
            r.json = TsJsonString(r.text);
            break;
        }
    }
    if (r.code != ERROR_SUCCESS) r.text = r.json = std::string();
    return r;
}

int TsRunCommand(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    if (o.help) {
        std::string text = TsHelpText(o.command);
        if (o.json) {
            out << "{\"ok\":true,\"help\":" << TsJsonString(text) << "}\n";
        } else {
            out << text;
        }
        return TS_EXIT_OK;
    }
    struct Entry {
        const char* name;
        int (*run)(const TsCliOptions&, std::ostream&, std::ostream&);
    };
    static const Entry kCommands[] = {{"get", TsCmdGet},     {"set", TsCmdSet},        {"list", TsCmdList},
                                      {"watch", TsCmdWatch}, {"paths", TsCmdPaths},    {"verify", TsCmdVerify},
                                      {"stamp", TsCmdStamp}, {"install", TsCmdInstall}};
    for (const Entry& c : kCommands) {
        if (o.command == c.name) return c.run(o, out, err);
    }
    return TsUsageError(o, "unknown command \"" + o.command + "\"", out, err);
}
