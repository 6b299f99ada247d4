// Windows names no holder of a mutex, and a thread cannot tell whether
// another one waits for it, so there is nothing to tell here.
#include "safety.h"

struct TsLockWaitNotice::Watcher {};

TsLockWaitNotice::TsLockWaitNotice(std::ostream&) : m_pWatcher(nullptr) {}

TsLockWaitNotice::~TsLockWaitNotice() {}
