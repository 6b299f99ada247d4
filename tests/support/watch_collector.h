// What a watcher delivers, collected from whichever thread delivers it, for
// the tests of the watch API.
#ifndef TOLVAR_TESTS_SUPPORT_WATCH_COLLECTOR_H
#define TOLVAR_TESTS_SUPPORT_WATCH_COLLECTOR_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "TolvarWatch.h"

struct DeliveredChange {
    DWORD setting;
    DWORD value;
    int source;              // TOLVAR_WATCH_FROM_*
    std::thread::id thread;  // the thread the callback ran on
};

class WatchCollector {
public:
    // The watcher's callback; context is the collector.
    static void TOLVAR_CALL Callback(DWORD setting, DWORD value, int source, void* context);

    // Waits until a delivery of the setting arrived (from that source, in
    // the second form); false after the liveness limit, so a lost change
    // fails a test instead of hanging it.
    bool WaitFor(DWORD setting);
    bool WaitFor(DWORD setting, int source);

    // While held, each callback keeps the watcher's thread until the hold
    // ends, as a slow program does.
    void Hold(bool hold);

    // What was delivered so far, which is then forgotten.
    std::vector<DeliveredChange> Take();

private:
    template <typename Match>
    bool WaitUntil(Match match);

    std::mutex m_mtxSeen;
    std::condition_variable m_cvChanged;
    std::vector<DeliveredChange> m_vecSeen;
    bool m_bHold = false;
};

#endif
