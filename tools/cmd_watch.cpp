// watch: one line per announcement, with the value it carries.
#include <time.h>

#include "TolvarSettings.h"
#include "commands.h"
#include "values.h"
#include "watch.h"

namespace {
std::string LocalTime() {
    time_t now = time(nullptr);
    struct tm parts = {};
#if defined(_WIN32)
    localtime_s(&parts, &now);
#else
    localtime_r(&now, &parts);
#endif
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// One announcement as a line of text or a JSON object.
std::string Describe(const TsCliOptions& o, CTolvarSettings& settings, DWORD wParam, DWORD lParam) {
    std::string time = LocalTime();
    std::string head = "\"time\":" + TsJsonString(time) + ",\"wParam\":" + std::to_string(wParam) +
                       ",\"lParam\":" + std::to_string(lParam);
    if (wParam == SETTINGS_RESET_NOTIFY) {
        return o.json ? "{" + head + ",\"reset\":true}"
                      : time + "  store reset (" + std::to_string(wParam) + "): a whole store was made anew";
    }
    const TsCatalogueEntry* entry = TsCatalogueFind(static_cast<long>(wParam));
    if (!entry) {
        return o.json ? "{" + head + ",\"id\":" + std::to_string(wParam) + "}"
                      : time + "  setting " + std::to_string(wParam) + " = " + std::to_string(lParam);
    }
    std::string text;
    std::string json;
    if (entry->kind == SETTING_TYPE_SZ || entry->kind == SETTING_TYPE_BINARY) {
        // Text and binary changes carry no value: read the store anew.
        TsReadValue value = TsReadSetting(settings, *entry, 0);
        if (value.code == ERROR_SUCCESS) {
            text = value.text;
            json = value.json;
        } else {
            text = "(cannot be read: " + TsResultName(value.code) + ")";
            json = "null";
        }
    } else {
        text = json = std::to_string(lParam);
    }
    if (o.json) return "{" + head + "," + TsJsonSettingMembers(*entry) + ",\"value\":" + json + "}";
    return time + "  " + entry->key + " (" + std::to_string(wParam) + ") = " + text;
}
}  // namespace

int TsCmdWatch(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    CTolvarSettings settings(o.itAdmin ? IT_SETTING_LOC_IT_ADMIN : IT_SETTING_LOC_DEFAULT);
    unsigned long seen = 0;
    TsWatchHandlers handlers;
    handlers.ready = [&]() {
        // On stderr in both forms, so it never mixes with the JSON lines.
        err << "watching for setting changes"
            << (o.count ? " (" + std::to_string(o.count) + " to go)" : std::string("; press Ctrl+C to stop"))
            << std::endl;
    };
    handlers.event = [&](DWORD wParam, DWORD lParam) {
        out << Describe(o, settings, wParam, lParam) << std::endl;
        ++seen;
        return o.count == 0 || seen < o.count;
    };
    std::string error;
    if (!TsWatchBroadcasts(handlers, &error)) return TsFailure(o, "cannot watch: " + error, out, err);
    return TS_EXIT_OK;
}
