// What the tool checks and tells before and while a command uses the stores:
// a machine root or store it must not trust, and a wait for a lock that
// another process holds.
#ifndef TOLVAR_TOOLS_SAFETY_H
#define TOLVAR_TOOLS_SAFETY_H

#include <ostream>
#include <string>

#include "cli.h"

// Runs before a command that uses the stores. A TOLVAR_ROOT or per-user
// folder that this process must not trust (owned by another user, reached
// through another user's link, or changeable by others) is refused with the
// reason: false, with the exit status in *status. (A settings lock that
// cannot be taken is told by the write it stops.)
bool TsCheckBeforeStores(const TsCliOptions& o, std::ostream& out, std::ostream& err, int* status);
// The same for the store file a set is about to write.
bool TsCheckStoreToWrite(const TsCliOptions& o, const std::string& path, std::ostream& out, std::ostream& err,
                         int* status);

// While it lives, a wait of this process for a lock that lasts over a second
// is told on err once, naming the lock and, where the system tells it, the
// process holding it. Windows: does nothing.
class TsLockWaitNotice {
public:
    explicit TsLockWaitNotice(std::ostream& err);
    ~TsLockWaitNotice();
    TsLockWaitNotice(const TsLockWaitNotice&) = delete;
    TsLockWaitNotice& operator=(const TsLockWaitNotice&) = delete;

private:
    struct Watcher;
    Watcher* m_pWatcher;
};

#endif
