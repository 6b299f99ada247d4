// Receives the change broadcast as the SettingChanged signal on the session
// bus. The signal carries the registered message name, so announcements of
// other message names on the same interface are ignored.
#include <errno.h>
#include <signal.h>
#include <string.h>

#include "sdbus_loader.h"
#include "watch.h"

namespace {
const char kObjectPath[] = "/org/tolvar/Settings";
const char kInterface[] = "org.tolvar.Settings1";
const char kMember[] = "SettingChanged";
const char kMessageName[] = "TOLVAR_APP_SETTING_CHANGED_BROADCAST_MSG";
// The wait is cut this often so an interruption is noticed promptly even if
// the signal arrives between the check and the wait.
const uint64_t kWaitSliceUsec = 200 * 1000;

volatile sig_atomic_t g_interrupted = 0;

void OnSignal(int) { g_interrupted = 1; }

struct Context {
    const TsSdBus* sd;
    const TsWatchHandlers* handlers;
    bool done;
};

int OnSettingChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Context* context = static_cast<Context*>(userdata);
    if (context->done) return 0;
    const char* name = nullptr;
    uint32_t message = 0, wParam = 0, lParam = 0;
    if (context->sd->message_read(m, "suuu", &name, &message, &wParam, &lParam) < 0) return 0;
    if (!name || strcmp(name, kMessageName) != 0) return 0;
    if (!context->handlers->event(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam))) context->done = true;
    return 0;
}

class Bus {
public:
    explicit Bus(const TsSdBus& sd) : sd_(sd) {}
    ~Bus() {
        sd_.slot_unref(slot);
        sd_.unref(bus);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    const TsSdBus& sd_;
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
};

class SignalHandlers {
public:
    SignalHandlers() {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: the wait must end when the user interrupts.
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~SignalHandlers() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }

private:
    struct sigaction oldInt_;
    struct sigaction oldTerm_;
};
}  // namespace

bool TsWatchBroadcasts(const TsWatchHandlers& handlers, std::string* error) {
    g_interrupted = 0;
    SignalHandlers signals;
    // The first watch loads libsystemd.
    const char* missing = nullptr;
    const TsSdBus* sd = TsLoadSdBus(&missing);
    if (!sd) {
        *error = missing;
        return false;
    }
    Bus b(*sd);
    int r = sd->open_user(&b.bus);
    if (r < 0) {
        *error = std::string("no session bus: ") + strerror(-r);
        return false;
    }
    Context context = {sd, &handlers, false};
    // Synchronous: once it returns the bus routes the signal to us.
    r = sd->match_signal(b.bus, &b.slot, nullptr, kObjectPath, kInterface, kMember, OnSettingChanged, &context);
    if (r < 0) {
        *error = std::string("cannot subscribe to the change signal: ") + strerror(-r);
        return false;
    }
    if (handlers.ready) handlers.ready();
    while (!context.done && !g_interrupted) {
        r = sd->process(b.bus, nullptr);
        if (r < 0) {
            *error = std::string("lost the session bus: ") + strerror(-r);
            return false;
        }
        if (r > 0) continue;
        r = sd->wait(b.bus, kWaitSliceUsec);
        if (r < 0 && r != -EINTR) {
            *error = std::string("lost the session bus: ") + strerror(-r);
            return false;
        }
    }
    return true;
}

bool TsBroadcastAvailable(std::string* why) {
    const char* missing = nullptr;
    if (TsLoadSdBus(&missing)) return true;
    *why = missing;
    return false;
}
