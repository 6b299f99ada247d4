// libsystemd opened on first use. dlopen with RTLD_LOCAL keeps its symbols
// out of the global scope of the host program, and the handle is never
// closed: a connection or slot made through the table may outlive any user.
#include <dlfcn.h>
#include <pthread.h>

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

pthread_once_t g_once = PTHREAD_ONCE_INIT;
const char* g_library = kDefaultLibrary;
std::atomic<bool> g_tried{false};
TsSdBus g_table;
const TsSdBus* g_loaded = nullptr;
std::string* g_error = nullptr;  // set once, never freed: read after exit handlers

template <typename F>
bool Resolve(void* handle, const char* name, F* out) {
    void* symbol = dlsym(handle, name);
    if (!symbol) return false;
    // POSIX guarantees a data pointer from dlsym converts to a function pointer.
    *out = reinterpret_cast<F>(symbol);
    return true;
}

void Load() {
    g_tried = true;
    void* handle = dlopen(g_library, RTLD_NOW | RTLD_LOCAL);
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
            g_table = t;
            g_loaded = &g_table;
            return;
        }
        // A library without the entry points is as good as none; it stays
        // mapped, as a half-resolved table must not be used.
    }
    const char* why = handle ? nullptr : dlerror();
    g_error = new std::string(std::string("cannot load ") + g_library + ": " +
                              (handle ? "missing " + missing : std::string(why ? why : "unknown error")) +
                              "; change broadcasts are neither sent nor received");
    EvTraceString(0, kReportLevel, kReportCode, g_error->c_str(), 0, 0, 0);
}

}  // namespace

const TsSdBus* TsLoadSdBus(const char** error) {
    pthread_once(&g_once, Load);
    if (!g_loaded && error) *error = g_error->c_str();
    return g_loaded;
}

bool TsSdBusLoadTried() { return g_tried.load(); }

void TsSetSdBusLibraryName(const char* name) { g_library = name ? name : kDefaultLibrary; }
