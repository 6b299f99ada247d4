// In-process observers of the library's broadcasts and trace reports.
#ifndef TOLVAR_TESTS_SUPPORT_RECORDERS_H
#define TOLVAR_TESTS_SUPPORT_RECORDERS_H

#include <string>
#include <vector>

#include "TolvarTypes.h"

struct RecordedBroadcast {
    UINT message;
    DWORD wParam;
    DWORD lParam;
};

// Records every broadcast posted while it lives (one recorder at a time).
class BroadcastRecorder {
public:
    BroadcastRecorder();
    ~BroadcastRecorder();
    std::vector<RecordedBroadcast> Take();  // returns and clears
};

struct RecordedTrace {
    DWORD handle, level, code;
    std::string text;
    DWORD arg1, arg2, arg3;
};

class TraceRecorder {
public:
    TraceRecorder();
    ~TraceRecorder();
    std::vector<RecordedTrace> Take();
};

#endif
