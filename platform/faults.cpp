/*
 * Keeps a countdown per fault point: arming sets it, TsFaultShouldFail lowers it, and the call
 * that takes it from 1 to 0 fails with the armed errno.
 */
#include "faults.h"

#include <errno.h>

#include <atomic>

#include "test_hooks.h"

namespace {
std::atomic<int> g_vecCountdown[TS_FAULT_COUNT];
std::atomic<int> g_vecError[TS_FAULT_COUNT];
std::atomic<int> g_anInjected{0};
std::atomic<TsFaultPauseHook> g_afnPause{nullptr};
}  // namespace

void TsSetFaultPauseHook(TsFaultPauseHook hook) { g_afnPause.store(hook); }

void TsFaultArm(TsFaultPoint point, int n, int error) {
    if (point < 0 || point >= TS_FAULT_COUNT) return;
    // Stored before the countdown, so a thread that sees the new count also finds its error.
    g_vecError[point].store(error > 0 ? error : EIO);
    g_vecCountdown[point].store(n < 0 ? 0 : n);
}

void TsFaultReset() {
    // Disarms the points but leaves the pause hook set.
    for (auto& c : g_vecCountdown) c.store(0);
    g_anInjected.store(0);
}

bool TsFaultShouldFail(TsFaultPoint point) {
    if (point < 0 || point >= TS_FAULT_COUNT) return false;
    if (const TsFaultPauseHook pause = g_afnPause.load()) pause(point);
    std::atomic<int>& c = g_vecCountdown[point];
    int v = c.load();
    // Only an armed countdown is decremented; reaching zero fires once.
    while (v > 0) {
        // A failed exchange reloads v, so racing callers never share a step: with n = 3, two calls
        // pass and the third fails.
        if (c.compare_exchange_weak(v, v - 1)) {
            if (v == 1) {
                g_anInjected.fetch_add(1);
                errno = g_vecError[point].load();
                return true;
            }
            return false;
        }
    }
    return false;
}

int TsFaultInjectedCount() { return g_anInjected.load(); }
