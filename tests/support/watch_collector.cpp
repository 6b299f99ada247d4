#include "support/watch_collector.h"

namespace {
// Long enough for a loaded machine.
const auto kLiveness = std::chrono::seconds(60);
}  // namespace

void TOLVAR_CALL WatchCollector::Callback(DWORD setting, DWORD value, int source, void* context) {
    WatchCollector* self = static_cast<WatchCollector*>(context);
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->seen_.push_back({setting, value, source, std::this_thread::get_id()});
    self->changed_.notify_all();
    self->changed_.wait(lock, [self]() { return !self->hold_; });
}

template <typename Match>
bool WatchCollector::WaitUntil(Match match) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kLiveness, [&]() {
        for (const DeliveredChange& c : seen_) {
            if (match(c)) return true;
        }
        return false;
    });
}

bool WatchCollector::WaitFor(DWORD setting) {
    return WaitUntil([&](const DeliveredChange& c) { return c.setting == setting; });
}

bool WatchCollector::WaitFor(DWORD setting, int source) {
    return WaitUntil([&](const DeliveredChange& c) { return c.setting == setting && c.source == source; });
}

void WatchCollector::Hold(bool hold) {
    std::lock_guard<std::mutex> guard(mutex_);
    hold_ = hold;
    changed_.notify_all();
}

std::vector<DeliveredChange> WatchCollector::Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<DeliveredChange> out;
    out.swap(seen_);
    return out;
}
