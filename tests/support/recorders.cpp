#include "support/recorders.h"

#include <mutex>

#include "broadcast.h"
#include "test_hooks.h"
#include "trace.h"

namespace {
std::mutex g_mutex;
std::vector<RecordedBroadcast> g_broadcasts;
std::vector<RecordedTrace> g_traces;

void OnBroadcast(UINT message, DWORD wParam, DWORD lParam) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_broadcasts.push_back({message, wParam, lParam});
}

void OnTrace(DWORD handle, DWORD level, DWORD code, const char* text, DWORD a1, DWORD a2, DWORD a3) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_traces.push_back({handle, level, code, text ? text : "", a1, a2, a3});
}
}  // namespace

BroadcastRecorder::BroadcastRecorder() {
    Take();
    TsSetBroadcastHook(OnBroadcast);
}
BroadcastRecorder::~BroadcastRecorder() { TsSetBroadcastHook(nullptr); }
std::vector<RecordedBroadcast> BroadcastRecorder::Take() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<RecordedBroadcast> out;
    out.swap(g_broadcasts);
    return out;
}

TraceRecorder::TraceRecorder() {
    Take();
    TsSetTraceHook(OnTrace);
}
TraceRecorder::~TraceRecorder() { TsSetTraceHook(nullptr); }
std::vector<RecordedTrace> TraceRecorder::Take() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<RecordedTrace> out;
    out.swap(g_traces);
    return out;
}
