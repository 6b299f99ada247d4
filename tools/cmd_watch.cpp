// watch: one line per announcement, with the value it carries, received
// through the library's watcher.
#include "TolvarSettings.h"
#include "TolvarWatch.h"
#include "commands.h"
#include "values.h"
#include "watch.h"

namespace {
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
            // A null answer means the change did not come from an edited file; callers test for it
            // before building text.
            return nullptr;
    }
}

// One announcement as a line of text or a JSON object.
std::string Describe(const TsCliOptions& o, CTolvarSettings& settings, DWORD wParam, DWORD lParam, int source) {
    const std::string time = TsLocalTime();
    TsJson j = {{"time", time}, {"wParam", wParam}, {"lParam", lParam}};
    // Tested before the id lookup, because here wParam is the reset code and not the id of a
    // setting.
    if (wParam == SETTINGS_RESET_NOTIFY) {
        j["reset"] = true;
        if (const char* file = EditedFile(source)) {
            j["edited"] = file;
            return o.json ? TsJsonLine(j)
                          : time + "  store reset (" + std::to_string(wParam) + "): the " + file +
                                " file was made anew or changed in many settings by another program";
        }
        return o.json ? TsJsonLine(j)
                      : time + "  store reset (" + std::to_string(wParam) + "): a whole store was made anew";
    }
    const TsSetting* entry = TsFindSettingById(static_cast<long>(wParam));
    // An id the settings table does not know is still reported, with its raw numbers, so the
    // announcement is not lost.
    if (!entry) {
        j["id"] = wParam;
        return o.json ? TsJsonLine(j) : time + "  setting " + std::to_string(wParam) + " = " + std::to_string(lParam);
    }
    std::string text;
    TsJson value;
    if (entry->kind == SETTING_TYPE_SZ || entry->kind == SETTING_TYPE_BINARY) {
        // Text and binary changes carry no value: read the store anew.
        TsReadValue read = TsReadSetting(settings, *entry, 0);
        // This is the value at the time of reading, not of the change: if a text goes from A to B
        // to C quickly, both lines may show C. A failed read puts its reason in the text form
        // only.
        if (read.code == ERROR_SUCCESS) {
            text = read.text;
            value = read.json;
        } else {
            text = "(cannot be read: " + TsResultName(read.code) + ")";
        }
    } else {
        text = std::to_string(lParam);
        value = lParam;
    }
    // Set for a single setting too when the change was seen in a file; the text form then adds
    // which file, the JSON form an "edited" field.
    const char* file = EditedFile(source);
    if (o.json) {
        j.update(TsJsonSetting(*entry));
        j["value"] = value;
        if (file) j["edited"] = file;
        return TsJsonLine(j);
    }
    return time + "  " + entry->key + " (" + std::to_string(wParam) + ") = " + text +
           (file ? std::string("  (in the ") + file + " file, not announced)" : std::string());
}
}  // namespace

int TsCmdWatch(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    // Opened for the same location the watcher is given below, so values read for text and binary
    // changes come from the stores being watched.
    CTolvarSettings settings(TsLocation(o));
    unsigned long seen = 0;
    TsWatchHandlers handlers;
    // The handlers hold references to locals of this function, so they may be called only until it
    // returns.
    handlers.ready = [&]() {
        // On stderr in both forms, so it never mixes with the JSON lines.
        err << "watching for setting changes"
            << (o.count ? " (" + std::to_string(o.count) + " to go)" : std::string("; press Ctrl+C to stop"))
            << std::endl;
    };
    // A warning goes to the error stream and does not count towards the requested number of
    // announcements.
    handlers.partial = [&](const std::string& why) { err << "warning: " << why << std::endl; };
    handlers.event = [&](DWORD wParam, DWORD lParam, int source) {
        // Flushed after each line, so a program reading through a pipe sees a change at once.
        out << Describe(o, settings, wParam, lParam, source) << std::endl;
        ++seen;
        // The answer tells the watcher whether to go on. With a count of 3, the first two events
        // give true and the third, with seen at 3, gives false; a count of 0 gives true each time.
        return o.count == 0 || seen < o.count;
    };
    std::string error;
    if (!TsWatchBroadcasts(TsLocation(o), handlers, &error)) return TsFailure(o, "cannot watch: " + error, out, err);
    return TS_EXIT_OK;
}
