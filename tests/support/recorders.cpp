/*
 * Hooks append to two file-wide lists under one mutex, and Take empties a list by swapping it out.
 * Lists and hooks belong to no single recorder, so a second one of the same kind would clear the
 * first one's records and, when it ends, remove its hook.
 */
#include "support/recorders.h"

#include <mutex>

#include "broadcast.h"
#include "test_hooks.h"
#include "trace.h"

namespace {
std::mutex g_mtxRecorded;
std::vector<RecordedBroadcast> g_vecBroadcasts;
std::vector<RecordedTrace> g_vecTraces;

void OnBroadcast(UINT message, DWORD wParam, DWORD lParam) {
    std::lock_guard<std::mutex> lock(g_mtxRecorded);
    g_vecBroadcasts.push_back({message, wParam, lParam});
}

void OnTrace(DWORD handle, DWORD level, DWORD code, const char* text, DWORD a1, DWORD a2, DWORD a3) {
    std::lock_guard<std::mutex> lock(g_mtxRecorded);
    // The text is copied into a string, with null stored as empty.
    g_vecTraces.push_back({handle, level, code, text ? text : "", a1, a2, a3});
}
}  // namespace

BroadcastRecorder::BroadcastRecorder() {
    // Drops records left by an earlier recorder before the hook can add new ones.
    Take();
    TsSetBroadcastHook(OnBroadcast);
}
BroadcastRecorder::~BroadcastRecorder() { TsSetBroadcastHook(nullptr); }
std::vector<RecordedBroadcast> BroadcastRecorder::Take() {
    std::lock_guard<std::mutex> lock(g_mtxRecorded);
    std::vector<RecordedBroadcast> out;
    out.swap(g_vecBroadcasts);
    return out;
}

TraceRecorder::TraceRecorder() {
    Take();
    TsSetTraceHook(OnTrace);
}
TraceRecorder::~TraceRecorder() { TsSetTraceHook(nullptr); }
std::vector<RecordedTrace> TraceRecorder::Take() {
    std::lock_guard<std::mutex> lock(g_mtxRecorded);
    std::vector<RecordedTrace> out;
    out.swap(g_vecTraces);
    return out;
}
