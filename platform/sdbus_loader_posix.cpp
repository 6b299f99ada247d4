// libsystemd opened on first use. dlopen with RTLD_LOCAL keeps its symbols
// out of the global scope of the host program, and the handle is never
// closed: a connection or slot made through the table may outlive any user.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "sdbus_loader.h"
#include "test_hooks.h"
#include "trace.h"

namespace {

const char kDefaultLibrary[] = "libsystemd.so.0";
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), at the level of the problem reports.
const DWORD kReportLevel = 65;
const DWORD kReportCode = 0x8007007Eu;

pthread_once_t g_onceLoad = PTHREAD_ONCE_INIT;
const char* g_szLibrary = kDefaultLibrary;
std::atomic<bool> g_abTried{false};
TsSdBus g_stTable;
const TsSdBus* g_pLoaded = nullptr;
std::string* g_pError = nullptr;  // set once, never freed: read after exit handlers

template <typename F>
bool Resolve(void* handle, const char* name, F* out) {
    void* symbol = dlsym(handle, name);
    if (!symbol) return false;
    // POSIX guarantees a data pointer from dlsym converts to a function pointer.
    *out = reinterpret_cast<F>(symbol);
    return true;
}

void Load() {
    g_abTried = true;
    void* handle = dlopen(g_szLibrary, RTLD_NOW | RTLD_LOCAL);
    std::string missing;
    if (handle) {
        TsSdBus t;
        const struct {
            const char* name;
            bool ok;
        } resolved[] = {
            {"sd_bus_open_user", Resolve(handle, "sd_bus_open_user", &t.open_user)},
            {"sd_bus_set_close_on_exit", Resolve(handle, "sd_bus_set_close_on_exit", &t.set_close_on_exit)},
            {"sd_bus_close", Resolve(handle, "sd_bus_close", &t.close)},
            {"sd_bus_unref", Resolve(handle, "sd_bus_unref", &t.unref)},
            {"sd_bus_flush", Resolve(handle, "sd_bus_flush", &t.flush)},
            {"sd_bus_flush_close_unref", Resolve(handle, "sd_bus_flush_close_unref", &t.flush_close_unref)},
            {"sd_bus_is_open", Resolve(handle, "sd_bus_is_open", &t.is_open)},
            {"sd_bus_get_fd", Resolve(handle, "sd_bus_get_fd", &t.get_fd)},
            {"sd_bus_get_events", Resolve(handle, "sd_bus_get_events", &t.get_events)},
            {"sd_bus_get_timeout", Resolve(handle, "sd_bus_get_timeout", &t.get_timeout)},
            {"sd_bus_get_n_queued_write", Resolve(handle, "sd_bus_get_n_queued_write", &t.get_n_queued_write)},
            {"sd_bus_process", Resolve(handle, "sd_bus_process", &t.process)},
            {"sd_bus_wait", Resolve(handle, "sd_bus_wait", &t.wait)},
            {"sd_bus_emit_signal", Resolve(handle, "sd_bus_emit_signal", &t.emit_signal)},
            {"sd_bus_match_signal", Resolve(handle, "sd_bus_match_signal", &t.match_signal)},
            {"sd_bus_add_match", Resolve(handle, "sd_bus_add_match", &t.add_match)},
            {"sd_bus_slot_unref", Resolve(handle, "sd_bus_slot_unref", &t.slot_unref)},
            {"sd_bus_message_read", Resolve(handle, "sd_bus_message_read", &t.message_read)},
            {"sd_bus_message_get_path", Resolve(handle, "sd_bus_message_get_path", &t.message_get_path)},
            {"sd_bus_message_get_interface", Resolve(handle, "sd_bus_message_get_interface", &t.message_get_interface)},
            {"sd_bus_message_get_member", Resolve(handle, "sd_bus_message_get_member", &t.message_get_member)},
            {"sd_bus_message_get_sender", Resolve(handle, "sd_bus_message_get_sender", &t.message_get_sender)},
        };
        for (const auto& r : resolved) {
            if (!r.ok) missing += std::string(missing.empty() ? "" : ", ") + r.name;
        }
        if (missing.empty()) {
            g_stTable = t;
            g_pLoaded = &g_stTable;
            return;
        }
        // A library without the entry points is as good as none; it stays
        // mapped, as a half-resolved table must not be used.
    }
    const char* why = handle ? nullptr : dlerror();
    g_pError = new std::string(std::string("cannot load ") + g_szLibrary + ": " +
                               (handle ? "missing " + missing : std::string(why ? why : "unknown error")) +
                               "; change broadcasts are neither sent nor received");
    EvTraceString(0, kReportLevel, kReportCode, g_pError->c_str(), 0, 0, 0);
}

}  // namespace

const TsSdBus* TsLoadSdBus(const char** error) {
    pthread_once(&g_onceLoad, Load);
    if (!g_pLoaded && error) *error = g_pError->c_str();
    return g_pLoaded;
}

bool TsSdBusLoadTried() { return g_abTried.load(); }

void TsSetSdBusLibraryName(const char* name) { g_szLibrary = name ? name : kDefaultLibrary; }

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A value of a bus address with its %xx escapes undone; false when an
// escape is cut short.
bool Unescape(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        *out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// Only a path that is not there at all counts: one that cannot be looked at
// may still be a bus for all this process can tell.
bool IsMissing(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Whether one address of the list is a Unix socket file that does not exist.
bool NamesMissingSocket(const std::string& address) {
    const size_t colon = address.find(':');
    if (colon == std::string::npos || address.compare(0, colon, "unix") != 0) return false;
    for (size_t at = colon + 1; at < address.size();) {
        size_t comma = address.find(',', at);
        if (comma == std::string::npos) comma = address.size();
        if (address.compare(at, 5, "path=") == 0) {
            std::string path;
            return Unescape(address.substr(at + 5, comma - at - 5), &path) && !path.empty() && IsMissing(path);
        }
        at = comma + 1;
    }
    return false;
}

}  // namespace

bool TsSessionBusMayExist() {
    // sd-bus reads its environment with secure_getenv; so does this, so a
    // program running set-user-ID sees what sd-bus would see.
    const char* address = secure_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
        // A list of addresses separated by ';', tried in turn.
        const std::string list = address;
        bool named = false;
        for (size_t at = 0; at <= list.size();) {
            size_t end = list.find(';', at);
            if (end == std::string::npos) end = list.size();
            if (end > at) {
                if (!NamesMissingSocket(list.substr(at, end - at))) return true;
                named = true;
            }
            at = end + 1;
        }
        return !named;
    }
    // Without an address the user's bus is the socket "bus" in the runtime
    // folder; the folder's usual place stands in for it when it is not named.
    const char* runtime = secure_getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime && *runtime
                                   ? std::string(runtime)
                                   : "/run/user/" + std::to_string(static_cast<unsigned long>(getuid()));
    return !IsMissing(folder + "/bus");
}
