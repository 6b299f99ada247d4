/*
 * Records each delivery under one mutex and wakes the test threads waiting for a match. The same
 * condition variable works both ways: arrivals wake WaitFor, and ending a hold wakes the callbacks
 * parked on the delivering thread.
 */
#include "support/watch_collector.h"

namespace {
// Long enough for a loaded machine.
const auto kLiveness = std::chrono::seconds(60);
}  // namespace

void TOLVAR_CALL WatchCollector::Callback(DWORD setting, DWORD value, int source, void* context) {
    WatchCollector* self = static_cast<WatchCollector*>(context);
    std::unique_lock<std::mutex> lock(self->m_mtxSeen);
    self->m_vecSeen.push_back({setting, value, source, std::this_thread::get_id()});
    self->m_cvChanged.notify_all();
    // Recorded before waiting, so WaitFor sees a delivery whose callback is still held; the wait
    // releases the mutex meanwhile.
    self->m_cvChanged.wait(lock, [self]() { return !self->m_bHold; });
}

template <typename Match>
bool WatchCollector::WaitUntil(Match match) {
    std::unique_lock<std::mutex> lock(m_mtxSeen);
    // The predicate is tested before the first wait, so earlier deliveries count unless Take has
    // removed them.
    return m_cvChanged.wait_for(lock, kLiveness, [&]() {
        for (const DeliveredChange& c : m_vecSeen) {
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
    std::lock_guard<std::mutex> guard(m_mtxSeen);
    m_bHold = hold;
    m_cvChanged.notify_all();
}

std::vector<DeliveredChange> WatchCollector::Take() {
    std::lock_guard<std::mutex> guard(m_mtxSeen);
    std::vector<DeliveredChange> out;
    out.swap(m_vecSeen);
    return out;
}
