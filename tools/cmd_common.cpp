#include <string.h>

#include <vector>

#include "TolvarSettings.h"
#include "commands.h"
#include "failure_reason.h"
#include "locations/system_settings.h"
#include "profile.h"
#include "registry.h"
#include "safety.h"
#include "settings/settings_lock.h"
#include "values.h"

namespace {
const char kTool[] = "tolvar-settings";

std::string JsonNull(const char* text) { return text ? TsJsonString(text) : std::string("null"); }
}  // namespace

std::string TsInstallationProblem() {
    const std::string key = "HKEY_LOCAL_MACHINE\\" TS_KEY_SUITE;
    std::string problem;
    CRegApi reg;
    long rc = reg.OpenKey(HKEY_LOCAL_MACHINE, TS_KEY_SUITE, KEY_ALL_ACCESS);
    if (rc == ERROR_FILE_NOT_FOUND) {
        problem = "the key " + key + " is missing";
    } else if (rc != 0) {
        problem = "the key " + key + " cannot be read (" + TsRegistryReason(rc) + ")";
    } else {
        for (const char* name : {"BinDir", "InstallDir"}) {
            unsigned long type = 0;
            unsigned long size = 0;
            rc = reg.QueryValue(name, type, nullptr, size);
            std::vector<char> text(260, '\0');
            if (rc == ERROR_FILE_NOT_FOUND) {
                problem = key + " holds no value \"" + std::string(name) + "\"";
            } else if (rc != 0 && rc != ERROR_MORE_DATA) {
                problem = "the value \"" + std::string(name) + "\" cannot be read (" + TsRegistryReason(rc) + ")";
            } else if (size > text.size()) {
                problem = "the value \"" + std::string(name) + "\" is longer than 259 bytes";
            } else if (reg.QueryValue(name, text.data(), static_cast<unsigned long>(text.size())) != 0) {
                problem = "the value \"" + std::string(name) + "\" is no text";
            } else if (!TsIsInstallationFolder(text.data())) {
                problem = "the value \"" + std::string(name) + "\" (\"" + text.data() + "\") is no absolute folder";
            }
            if (!problem.empty()) break;
        }
        reg.CloseKey();
    }
    if (problem.empty()) return problem;
    return "no installation is recorded: " + problem + " (looked in " + TsRegistryLocation() +
           "); run \"tolvar-settings install --bin-dir DIR --install-dir DIR\" as an administrator to record one";
}

void TsWarnWithoutInstallation(std::ostream& err) {
    const std::string problem = TsInstallationProblem();
    if (!problem.empty()) err << kTool << ": " << problem << "\n";
}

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

std::string TsSettingMeaning(long code, const TsCatalogueEntry& entry, bool write, const std::string& reason) {
    // The library refused the write because the store's lock could not be
    // taken: that, not the store, is what failed.
    const std::string refusal = write && code == ERROR_INVALID_PARAMETER ? TsSettingsLockRefusal() : "";
    if (!refusal.empty()) return "the value was not stored: " + refusal + "; nothing was written.";
    return TsResultMeaning(code, entry, write, reason);
}

std::string TsJsonError(long code, const TsCatalogueEntry& entry, bool write, const std::string& reason) {
    std::string name = TsResultName(code);
    std::string bare = name.substr(0, name.find(' '));
    return "{\"kind\":\"settings\",\"code\":" + std::to_string(code) + ",\"codeName\":" + TsJsonString(bare) +
           ",\"message\":" + TsJsonString(TsSettingMeaning(code, entry, write, reason)) + "}";
}

int TsSettingError(const TsCliOptions& o, long code, const TsCatalogueEntry& entry, bool write, std::ostream& out,
                   std::ostream& err, const std::string& reason) {
    if (o.json) {
        out << "{\"ok\":false,\"setting\":{" << TsJsonSettingMembers(entry)
            << "},\"error\":" << TsJsonError(code, entry, write, reason) << "}\n";
    } else {
        err << kTool << ": " << (write ? "set " : "get ") << entry.key << ": " << TsResultName(code) << ": "
            << TsSettingMeaning(code, entry, write, reason) << "\n";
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

IT_SETTING_LOC TsLocation(const TsCliOptions& o) {
    return o.itAdmin ? IT_SETTING_LOC_IT_ADMIN : IT_SETTING_LOC_DEFAULT;
}

long TsWriteSetting(CTolvarSettings& settings, const TsCatalogueEntry& entry, const TsValue& value) {
    switch (entry.kind) {
        case SETTING_TYPE_BOOL:
            return settings.SetSetting(entry.id, value.flag);
        case SETTING_TYPE_DWORD:
            return settings.SetSetting(entry.id, value.number);
        case SETTING_TYPE_SZ: {
            std::vector<char> copy(value.text.begin(), value.text.end());
            copy.push_back('\0');
            return settings.SetSetting(entry.id, copy.data());
        }
        case SETTING_TYPE_BINARY: {
            unsigned char none = 0;
            std::vector<unsigned char> copy(value.bytes);
            return settings.SetSetting(entry.id, copy.empty() ? &none : copy.data(),
                                       static_cast<unsigned long>(copy.size()));
        }
    }
    return ERROR_INVALID_PARAMETER;
}

std::string TsStoreFile(const TsStorePaths& paths, const TsCatalogueEntry& entry) {
    switch (entry.store) {
        case TS_STORE_USER:
            return paths.user;
        case TS_STORE_IT:
            return paths.it;
        case TS_STORE_ADAPTER:
            return paths.adapter;
        case TS_STORE_IT_TOOL:
            return paths.itTool;
        case TS_STORE_SYSTEM:
            break;
    }
    return std::string();
}

long TsReadExact(CTolvarSettings& settings, const TsCatalogueEntry& entry, TsValue* value) {
    // The first read provisions or repairs the store where the library does.
    TsReadValue read = TsReadSetting(settings, entry, 0);
    if (read.code != ERROR_SUCCESS) return read.code;
    if (entry.kind == SETTING_TYPE_BINARY) {
        // The store keeps no length, but its text does: two digits a byte.
        TsStorePaths paths;
        TsGetStorePaths(settings, &paths);
        char stored[2 * kTsMaxBinaryBytes + 2];
        DWORD digits = 0;
        CSettingsLock lock;
        digits = TsGetPrivateProfileString(entry.section, entry.key, "", stored, sizeof stored,
                                           TsStoreFile(paths, entry).c_str());
        lock.Unlock();
        unsigned long bytes = (digits + 1) / 2;
        if (bytes > kTsMaxBinaryBytes) bytes = kTsMaxBinaryBytes;
        if (bytes == 0) {
            read.text.clear();
        } else {
            read = TsReadSetting(settings, entry, bytes);
            if (read.code != ERROR_SUCCESS) return read.code;
        }
    }
    std::string error;
    TsValue parsed;
    parsed.kind = entry.kind;
    // What the library gave back is a value of the kind; only the range
    // check may refuse it (a hand-edited store), so it is parsed by form.
    bool ok = false;
    switch (entry.kind) {
        case SETTING_TYPE_BOOL:
            ok = TsParseFlag(read.text, &parsed.flag, &error);
            break;
        case SETTING_TYPE_DWORD:
            ok = TsParseNumber(read.text, &parsed.number, &error);
            break;
        case SETTING_TYPE_SZ:
            parsed.text = read.text;
            ok = true;
            break;
        case SETTING_TYPE_BINARY:
            ok = TsParseHex(read.text, &parsed.bytes, &error);
            break;
    }
    if (!ok) return ERROR_INVALID_DATA;
    *value = parsed;
    return ERROR_SUCCESS;
}

int TsRunCommand(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    if (o.version) {
        if (o.json) {
            out << "{\"ok\":true,\"version\":" << TsJsonString(TOLVAR_TOOL_VERSION) << "}\n";
        } else {
            out << "tolvar-settings " << TOLVAR_TOOL_VERSION << "\n";
        }
        return TS_EXIT_OK;
    }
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
    static const Entry kCommands[] = {{"get", TsCmdGet},           {"set", TsCmdSet},           {"list", TsCmdList},
                                      {"watch", TsCmdWatch},       {"paths", TsCmdPaths},       {"verify", TsCmdVerify},
                                      {"stamp", TsCmdStamp},       {"install", TsCmdInstall},   {"reset", TsCmdReset},
                                      {"describe", TsCmdDescribe}, {"writable", TsCmdWritable}, {"dump", TsCmdDump},
                                      {"load", TsCmdLoad},         {"names", TsCmdNames}};
    for (const Entry& c : kCommands) {
        if (o.command != c.name) continue;
        // watch only listens and names only lists; the others use the stores.
        if (o.command == "watch" || o.command == "names") return c.run(o, out, err);
        int status = 0;
        if (!TsCheckBeforeStores(o, out, err, &status)) return status;
        TsLockWaitNotice notice(err);
        return c.run(o, out, err);
    }
    return TsUsageError(o, "unknown command \"" + o.command + "\"", out, err);
}
