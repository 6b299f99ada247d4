// watch: one line per announcement, with the value it carries, received
// through the library's watcher.
#include <stdio.h>
#include <time.h>

#include <chrono>

#include "TolvarSettings.h"
#include "TolvarWatch.h"
#include "commands.h"
#include "values.h"
#include "watch.h"

namespace {
// Local time to the millisecond, with the offset from UTC, so lines from
// machines or logs in other zones line up.
std::string LocalTime() {
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long millis =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm parts = {};
#if defined(_WIN32)
    localtime_s(&parts, &seconds);
    struct tm copy = parts;
    const long offset = static_cast<long>(_mkgmtime(&copy) - seconds);
#else
    localtime_r(&seconds, &parts);
    const long offset = static_cast<long>(parts.tm_gmtoff);
#endif
    char text[48];
    const size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    snprintf(text + n, sizeof text - n, ".%03ld %c%02ld:%02ld", millis < 0 ? 0 : millis, offset < 0 ? '-' : '+',
             minutes / 60, minutes % 60);
    return text;
}

// The file another program edited, for a store reset seen in the file.
const char* EditedFile(int source) {
    switch (source) {
        case TOLVAR_WATCH_FROM_USER_FILE:
            return "per-user";
        case TOLVAR_WATCH_FROM_IT_FILE:
            return "IT-policy";
        case TOLVAR_WATCH_FROM_TOOL_FILE:
            return "IT-tool";
        case TOLVAR_WATCH_FROM_ADAPTER_FILE:
            return "adapter-defaults";
        default:
            return nullptr;
    }
}

// One announcement as a line of text or a JSON object.
std::string Describe(const TsCliOptions& o, CTolvarSettings& settings, DWORD wParam, DWORD lParam, int source) {
    std::string time = LocalTime();
    std::string head = "\"time\":" + TsJsonString(time) + ",\"wParam\":" + std::to_string(wParam) +
                       ",\"lParam\":" + std::to_string(lParam);
    if (wParam == SETTINGS_RESET_NOTIFY) {
        if (const char* file = EditedFile(source)) {
            return o.json ? "{" + head + ",\"reset\":true,\"edited\":" + TsJsonString(file) + "}"
                          : time + "  store reset (" + std::to_string(wParam) + "): the " + file +
                                " file was made anew or changed in many settings by another program";
        }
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
    const char* file = EditedFile(source);
    if (o.json)
        return "{" + head + "," + TsJsonSettingMembers(*entry) + ",\"value\":" + json +
               (file ? ",\"edited\":" + TsJsonString(file) : std::string()) + "}";
    return time + "  " + entry->key + " (" + std::to_string(wParam) + ") = " + text +
           (file ? std::string("  (in the ") + file + " file, not announced)" : std::string());
}
struct WatchContext {
    const TsWatchHandlers* handlers;
    bool done;
};

void TOLVAR_CALL OnAnnouncement(DWORD setting, DWORD value, int source, void* context) {
    WatchContext* c = static_cast<WatchContext*>(context);
    if (!c->done && !c->handlers->event(setting, value, source)) c->done = true;
}
}  // namespace

bool TsWatchBroadcasts(IT_SETTING_LOC location, const TsWatchHandlers& handlers, std::string* error) {
    TsInterruptWatch interrupt;
    WatchContext context = {&handlers, false};
    CTolvarWatcher watcher(location);
    if (watcher.Start(TOLVAR_WATCH_ON_DISPATCH, OnAnnouncement, &context) != ERROR_SUCCESS) {
        *error = watcher.GetErrorText();
        return false;
    }
    if (handlers.ready) handlers.ready();
    if (handlers.partial && *watcher.GetErrorText()) handlers.partial(watcher.GetErrorText());
    // The wait is cut into slices so an interruption is seen promptly.
    while (!context.done && !interrupt.Interrupted()) {
        if (TsWaitForDescriptor(watcher.GetDescriptor(), 200) && !watcher.Dispatch()) break;
    }
    return true;
}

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
    handlers.partial = [&](const std::string& why) { err << "warning: " << why << std::endl; };
    handlers.event = [&](DWORD wParam, DWORD lParam, int source) {
        out << Describe(o, settings, wParam, lParam, source) << std::endl;
        ++seen;
        return o.count == 0 || seen < o.count;
    };
    std::string error;
    if (!TsWatchBroadcasts(o.itAdmin ? IT_SETTING_LOC_IT_ADMIN : IT_SETTING_LOC_DEFAULT, handlers, &error))
        return TsFailure(o, "cannot watch: " + error, out, err);
    return TS_EXIT_OK;
}
