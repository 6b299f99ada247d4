// sd-bus, loaded when first needed. The library and the tool use the session
// bus only to post or receive the change broadcast, so libsystemd is opened
// (dlopen of "libsystemd.so.0") by the first post or watch rather than by the
// dynamic loader at every start: most runs of a program never broadcast, and
// mapping and relocating libsystemd costs more than a settings read. A post
// on a machine without a session bus does not load it at all
// (TsSessionBusMayExist).
//
// POSIX only. The declarations come from libsystemd's own header, so every
// pointer has the exact type of the function it stands for.
#ifndef TOLVAR_PLATFORM_SDBUS_LOADER_H
#define TOLVAR_PLATFORM_SDBUS_LOADER_H

#include <systemd/sd-bus.h>

// Entry points of libsystemd, named as the functions without the "sd_bus_"
// prefix. Every pointer is set when the table is handed out.
struct TsSdBus {
    decltype(&::sd_bus_open_user) open_user;
    decltype(&::sd_bus_set_close_on_exit) set_close_on_exit;
    decltype(&::sd_bus_close) close;
    decltype(&::sd_bus_unref) unref;
    decltype(&::sd_bus_flush) flush;
    decltype(&::sd_bus_flush_close_unref) flush_close_unref;
    decltype(&::sd_bus_is_open) is_open;
    decltype(&::sd_bus_get_fd) get_fd;
    decltype(&::sd_bus_get_events) get_events;
    decltype(&::sd_bus_get_timeout) get_timeout;
    decltype(&::sd_bus_get_n_queued_write) get_n_queued_write;
    decltype(&::sd_bus_process) process;
    decltype(&::sd_bus_wait) wait;
    decltype(&::sd_bus_emit_signal) emit_signal;
    decltype(&::sd_bus_match_signal) match_signal;
    decltype(&::sd_bus_add_match) add_match;
    decltype(&::sd_bus_slot_unref) slot_unref;
    decltype(&::sd_bus_message_read) message_read;
    decltype(&::sd_bus_message_get_path) message_get_path;
    decltype(&::sd_bus_message_get_interface) message_get_interface;
    decltype(&::sd_bus_message_get_member) message_get_member;
    decltype(&::sd_bus_message_get_sender) message_get_sender;
};

// The table, loaded on the first call from any thread (once per process; the
// library stays loaded). Null when libsystemd or one of its entry points is
// missing: the first failing call reports it once through the trace library,
// and *error (when given) holds the reason on every failing call.
// Thread-safe.
const TsSdBus* TsLoadSdBus(const char** error = nullptr);

// False only when no session bus can be there to reach: the session bus
// address (DBUS_SESSION_BUS_ADDRESS, read as sd-bus reads it) names only
// socket files that do not exist, or, with no address, the default socket
// of the user's runtime folder does not exist. Any other address (an
// abstract socket, TCP, an address this does not read) may lead to a bus:
// true. A post asks before it loads libsystemd, which costs more than the
// whole settings write it would announce.
bool TsSessionBusMayExist();

#endif
