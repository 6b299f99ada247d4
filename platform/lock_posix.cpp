// The named lock over flock(2): one lock per store's writers, fixed by the
// store. Its lock file lies beside what it guards, "<folder>/<name>" in the
// folder of each store registered for the name, as git's config.lock lies
// beside the config and SQLite's journal beside the database. So every process
// that can write a store takes the same file whatever its environment, login
// state or start order, and only those who can write the store's folder can
// create, hold or replace it. A process that cannot write a folder takes no
// lock there: it cannot write those stores anyway, and stores are replaced
// whole by rename, so it reads a whole file without the lock; a readable lock
// would let any user stall the writers. For the same reason no read takes
// the lock unless it must repair (TsNamedLockGuardsReads): the lock orders
// writers, and a read never waits for one's fsync.
//
// A thread's outermost hold takes the in-process layer (the kernel ties an
// flock to the open file description, not to a thread, so the threads of one
// process are serialised here first), then the flock of every registered lock
// file this process can use, in one fixed order, sorted by path. Nested holds
// only count. Taking them all at once keeps a CSettingsLock hold meaning what
// it always meant, several operations of any store grouped as one, and the
// one order means two programs never wait on each other whatever order their
// objects registered the folders in. A folder that joins a hold later (an
// object made while holding, a folder that appeared meanwhile) is waited for
// only when it sorts after every lock file held, and otherwise taken only when
// free at once, for the same reason. A lock that cannot be taken fails the
// hold, or (joined later) every write to that folder's stores.
//
// Lock files stay open between holds; a hold that finds the path still naming
// the kept file after taking its flock needs no open and no close.
//
// A write that asked for it (TsNamedLockOpenDeferral) leaves the fsync of its
// folder to the end of its thread's outermost hold: the lock files are given
// back first, so the next writer reads and writes while this one waits for
// the disk, and the writer still hears of a failed sync before it answers.
// Each folder is synced once for all the replaces made there under the hold.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "atomic_file_posix.h"
#include "lock.h"
#include "scoped_posix.h"
#include "trust_posix.h"

namespace {

// One folder's lock file of one name.
struct FolderLock {
    std::string folder;  // every link resolved: the key and the order
    std::string path;    // folder + "/" + name
    bool makeWhenMissing = false;
    int fd = -1;  // kept open between holds
    dev_t device = 0;
    ino_t inode = 0;
    // The owner's current hold: whether this folder was looked at, and what
    // was found. Touched only by the owning thread (and the fork and exit
    // handlers, with g_mtxHeld held).
    bool looked = false;
    bool held = false;
    bool missing = false;  // the folder did not exist: looked at again by the next cover
    TsLockCover cover = TS_LOCK_COVER_HELD;
    std::string why;
};

struct LockState {
    pthread_cond_t released;
    pthread_t owner;
    bool owned = false;  // a thread of this process owns the name (or is taking the flocks)
    unsigned depth = 0;  // holds of the owner; 0 while the flocks are still being taken
    std::string name;
    std::map<std::string, FolderLock*> folders;  // by resolved folder: the order of taking
    std::map<std::string, FolderLock*> aliases;  // by folder as registered or asked for
};

pthread_mutex_t g_mtxHeld = PTHREAD_MUTEX_INITIALIZER;

// States and folder locks live for the life of the process; state addresses
// are the hold tokens, so they are never freed or moved.
std::map<std::string, LockState*>& States() {
    static std::map<std::string, LockState*>* states = new std::map<std::string, LockState*>();
    return *states;
}

// Left raw: the mutex is taken before fork and given back after it, in
// another function on each side.
void ForkPrepare() { pthread_mutex_lock(&g_mtxHeld); }
void ForkParent() { pthread_mutex_unlock(&g_mtxHeld); }

// The child is a new owner of nothing. Its copies of the lock descriptors
// share the parent's open file descriptions, so they are closed without
// LOCK_UN, which would free the parent's locks. Threads waiting in the parent
// do not exist here, so the condition variables start afresh.
void ForkChild() {
    for (auto& entry : States()) {
        LockState* state = entry.second;
        for (auto& f : state->folders) {
            FolderLock* lock = f.second;
            if (lock->fd >= 0) close(lock->fd);
            lock->fd = -1;
            lock->looked = lock->held = false;
        }
        state->owned = false;
        state->depth = 0;
        pthread_cond_init(&state->released, nullptr);
    }
    pthread_mutex_unlock(&g_mtxHeld);
}

void InstallForkHandlers() {
    static const int installed = pthread_atfork(ForkPrepare, ForkParent, ForkChild);
    (void)installed;
}

bool ValidName(const char* name) {
    if (!name || !*name) return false;
    if (strchr(name, '/')) return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Why the last hold or cover of this thread that failed did so.
thread_local std::string t_strLastFailure;

// This thread's open deferrals, the folder syncs it took over (with the name
// whose hold covers each), and the cause of the first of them that failed
// since its first deferral was opened.
thread_local unsigned t_uDeferrals = 0;
thread_local std::vector<std::pair<const void*, std::string>> t_vecTakenOver;
thread_local int t_nSyncError = 0;

// Syncs the folders taken over under the hold of state (all when null),
// keeping the first failure; errno is left as it was.
void SyncTakenOver(const void* state) {
    if (t_vecTakenOver.empty()) return;
    std::vector<std::string> folders;
    for (auto it = t_vecTakenOver.begin(); it != t_vecTakenOver.end();) {
        if (state && it->first != state) {
            ++it;
            continue;
        }
        folders.push_back(it->second);
        it = t_vecTakenOver.erase(it);
    }
    const int saved = errno;
    for (const std::string& folder : folders) {
        if (!TsSyncFolder(folder) && t_nSyncError == 0) t_nSyncError = errno ? errno : EIO;
    }
    errno = saved;
}

// The state of a name, made on first use; with g_mtxHeld held.
LockState* StateLocked(const char* name) {
    LockState*& slot = States()[name];
    if (!slot) {
        slot = new LockState();
        pthread_cond_init(&slot->released, nullptr);
        slot->name = name;
    }
    return slot;
}

bool OwnedBySelf(const LockState* state) {
    return state->owned && state->depth > 0 && pthread_equal(state->owner, pthread_self());
}

std::string FolderOf(const char* file) {
    std::string path = file;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The folder lock registered for folder (as given), registered when it was
// not; with g_mtxHeld held. *added says whether it is new.
FolderLock* RegisterLocked(LockState* state, const std::string& given, bool makeWhenMissing, bool* added) {
    *added = false;
    auto alias = state->aliases.find(given);
    if (alias != state->aliases.end()) {
        alias->second->makeWhenMissing = alias->second->makeWhenMissing || makeWhenMissing;
        return alias->second;
    }
    // Resolved, so that two spellings of one folder share one lock file; a
    // path the trust walk refuses is kept as given (it is never locked).
    std::string resolved;
    if (!TsCheckTrustedPath(given, &resolved, nullptr)) resolved = given;
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    FolderLock*& lock = state->folders[resolved];
    if (!lock) {
        lock = new FolderLock();
        lock->folder = resolved;
        lock->path = (resolved == "/" ? std::string() : resolved) + "/" + state->name;
        *added = true;
    }
    lock->makeWhenMissing = lock->makeWhenMissing || makeWhenMissing;
    state->aliases[given] = lock;
    return lock;
}

bool TakeFlock(int fd, bool wait) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (!wait) return false;
    for (;;) {
        if (flock(fd, LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Whether the kept file is still the file at the lock's path. Asked with its
// flock held: a process that opens the path from now on opens this file.
bool IsStillTheLockFile(const FolderLock& lock) {
    struct stat st;
    return fstatat(AT_FDCWD, lock.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_dev == lock.device && st.st_ino == lock.inode && st.st_nlink == 1;
}

void Forget(FolderLock* lock) {
    TsMutexHold guard(&g_mtxHeld);
    if (lock->fd >= 0) close(lock->fd);
    lock->fd = -1;
}

void Settle(FolderLock* lock, TsLockCover cover, const std::string& why) {
    lock->cover = cover;
    lock->why = why;
    lock->held = cover == TS_LOCK_COVER_HELD;
}

// Whether this process must take the folder's lock, and where: the folder
// exists, this process may write it and trusts it. Otherwise *cover says what
// the folder is to this process.
bool NeedsLock(const FolderLock& lock, bool make, struct stat* folder, TsLockCover* cover, std::string* why,
               bool* missing) {
    *missing = false;
    if (lstat(lock.folder.c_str(), folder) != 0) {
        const int error = errno;
        if (error == ENOENT && make && TsMakeTrustedFolders(lock.folder, 0700) &&
            lstat(lock.folder.c_str(), folder) == 0) {
            return NeedsLock(lock, false, folder, cover, why, missing);
        }
        // Nothing there to read or to write: no store can be replaced in a
        // folder that does not exist.
        *cover = TS_LOCK_COVER_NOT_NEEDED;
        *missing = error == ENOENT || error == ENOTDIR;
        *why = *missing ? std::string() : lock.folder + ": " + TsSystemReason(error);
        return false;
    }
    if (!S_ISDIR(folder->st_mode)) {
        *cover = TS_LOCK_COVER_NOT_NEEDED;
        *why = lock.folder + " is not a folder";
        return false;
    }
    if (faccessat(AT_FDCWD, lock.folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        *cover = TS_LOCK_COVER_NOT_NEEDED;
        *why = "this process cannot write " + lock.folder + " (" + TsSystemReason(errno) + ")";
        return false;
    }
    std::string untrusted;
    if (!TsCheckTrustedPath(lock.folder, nullptr, &untrusted)) {
        // Such a folder is never written either (the writes refuse it).
        *cover = TS_LOCK_COVER_NOT_NEEDED;
        *why = "this process does not trust " + lock.folder + ": " + untrusted;
        return false;
    }
    return true;
}

// Opens (creating when missing) the lock file of a folder that needs one: the
// descriptor, or -1 with the reason. It must be the folder owner's plain file:
// only those who can write the folder can make it, and anything else there
// means it was tampered with.
int OpenLockFile(const FolderLock& lock, const struct stat& folder, struct stat* st, std::string* why) {
    // O_NONBLOCK keeps a FIFO under the name from blocking the open.
    TsUniqueFd fd(open(lock.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd.valid()) {
        *why = lock.path + ": " + TsSystemReason(errno);
        return -1;
    }
    if (fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != folder.st_uid || st->st_nlink != 1) {
        *why = lock.path + " is not a plain file of uid " + std::to_string(folder.st_uid) + ", the folder's owner";
        return -1;
    }
    // 0600 whatever the umask: a file left without its owner's write bit
    // would refuse the owner's next open.
    if ((st->st_mode & 0777) != 0600 && st->st_uid == geteuid()) fchmod(fd.get(), 0600);
    return fd.release();
}

// Looks at one folder for the owner's hold and takes its lock where this
// process needs it, waiting only when wait is true.
void TakeFolder(FolderLock* lock, bool wait, bool make) {
    lock->looked = true;
    lock->missing = false;
    if (lock->fd >= 0) {
        if (TakeFlock(lock->fd, wait)) {
            if (IsStillTheLockFile(*lock)) return Settle(lock, TS_LOCK_COVER_HELD, std::string());
            flock(lock->fd, LOCK_UN);
        } else if (!wait && errno == EWOULDBLOCK) {
            return Settle(lock, TS_LOCK_COVER_FAILED,
                          lock->path + " is held by another process, and it sorts before a lock file this hold has");
        }
        // Removed or replaced since the last hold: the path is opened afresh.
        Forget(lock);
    }
    struct stat folder;
    TsLockCover cover;
    std::string why;
    bool missing = false;
    if (!NeedsLock(*lock, make, &folder, &cover, &why, &missing)) {
        lock->missing = missing;
        return Settle(lock, cover, why);
    }
    struct stat st;
    int fd = OpenLockFile(*lock, folder, &st, &why);
    if (fd < 0) return Settle(lock, TS_LOCK_COVER_FAILED, why);
    // Recorded before waiting, so that a child forked meanwhile closes its
    // copy and cannot keep the lock alive after this process dies.
    {
        TsMutexHold guard(&g_mtxHeld);
        lock->fd = fd;
        lock->device = st.st_dev;
        lock->inode = st.st_ino;
    }
    if (TakeFlock(fd, wait)) return Settle(lock, TS_LOCK_COVER_HELD, std::string());
    if (!wait && errno == EWOULDBLOCK) {
        return Settle(lock, TS_LOCK_COVER_FAILED,
                      lock->path + " is held by another process, and it sorts before a lock file this hold has");
    }
    Settle(lock, TS_LOCK_COVER_FAILED, lock->path + ": " + TsSystemReason(errno));
    Forget(lock);
}

// The state's folder locks in the order of taking; with g_mtxHeld held.
std::vector<FolderLock*> FoldersLocked(const LockState* state) {
    std::vector<FolderLock*> folders;
    for (const auto& f : state->folders) folders.push_back(f.second);
    return folders;
}

// Whether a folder joining the owner's hold may be waited for: it sorts
// after every lock file the hold has.
bool MayWaitFor(const LockState* state, const FolderLock* lock) {
    TsMutexHold guard(&g_mtxHeld);
    bool after = true;
    for (const auto& f : state->folders) {
        if (f.second->held && f.second->folder >= lock->folder) after = false;
    }
    return after;
}

// Gives up whatever the state's owner still holds; called with g_mtxHeld held.
// The files stay open for the next hold.
void FreeHolds(LockState* state) {
    for (auto& f : state->folders) {
        FolderLock* lock = f.second;
        // An explicit unlock frees the lock even while a child forked
        // meanwhile still has a copy of the descriptor.
        if (lock->held && lock->fd >= 0) flock(lock->fd, LOCK_UN);
        lock->held = lock->looked = false;
    }
    state->depth = 0;
    state->owned = false;
    pthread_cond_signal(&state->released);
}

// A thread that ends while holding gives its holds up, as the kernel does for
// a named mutex whose owner ended; otherwise the name would stay owned by a
// thread that no longer exists, and a new thread given the same id would
// walk into the dead thread's hold.
struct ThreadExitRelease {
    ~ThreadExitRelease() {
        TsMutexHold guard(&g_mtxHeld);
        for (auto& entry : States()) {
            if (OwnedBySelf(entry.second)) FreeHolds(entry.second);
        }
    }
};
thread_local ThreadExitRelease t_stExitRelease;

}  // namespace

TsLockHandle TsNamedLockAcquire(const char* name) {
    if (!ValidName(name)) return nullptr;
    InstallForkHandlers();
    const pthread_t self = pthread_self();

    TsMutexHold guard(&g_mtxHeld);
    LockState* state = StateLocked(name);
    if (OwnedBySelf(state)) {
        ++state->depth;
        return state;
    }
    while (state->owned) pthread_cond_wait(&state->released, guard.native());
    state->owned = true;
    state->owner = self;
    state->depth = 0;
    const std::vector<FolderLock*> folders = FoldersLocked(state);
    guard.unlock();

    // The file work and the waits for other processes run outside the mutex,
    // so other names and the fork handlers are never held up by them. Only
    // this thread touches the folders' hold fields until it gives the name up.
    std::string failure;
    for (FolderLock* lock : folders) {
        TakeFolder(lock, true, false);
        if (lock->cover == TS_LOCK_COVER_FAILED) {
            failure = lock->why;
            break;
        }
    }
    guard.lock();
    if (failure.empty()) {
        (void)&t_stExitRelease;  // this thread now gives its holds up when it ends
        state->depth = 1;
        t_strLastFailure.clear();
        return state;
    }
    FreeHolds(state);
    guard.unlock();
    t_strLastFailure = failure;
    return nullptr;
}

void TsNamedLockRelease(TsLockHandle hold) {
    if (!hold) return;
    LockState* state = static_cast<LockState*>(hold);
    TsMutexHold guard(&g_mtxHeld);
    // Only the owning thread gives holds back; a stale token (another thread's,
    // or one inherited over fork) gives nothing back.
    if (!OwnedBySelf(state)) return;
    if (--state->depth > 0) return;
    FreeHolds(state);
    guard.unlock();
    SyncTakenOver(state);
}

void TsNamedLockOpenDeferral() {
    if (t_uDeferrals++ == 0) t_nSyncError = 0;
}

BOOL TsNamedLockCloseDeferral() {
    if (t_uDeferrals == 0) return TRUE;
    // A hold still held (this write nested in a program's own) has not synced
    // yet; the writer answers only for what is on disk.
    SyncTakenOver(nullptr);
    const int error = t_nSyncError;
    if (--t_uDeferrals == 0) t_nSyncError = 0;
    if (error == 0) return TRUE;
    errno = error;
    return FALSE;
}

bool TsNamedLockDeferFolderSync(const std::string& folder) {
    if (t_uDeferrals == 0) return false;
    TsMutexHold guard(&g_mtxHeld);
    for (const auto& entry : States()) {
        const LockState* state = entry.second;
        if (!OwnedBySelf(state)) continue;
        auto f = state->folders.find(folder);
        // Only this thread changes its hold's fields while it owns the name.
        if (f == state->folders.end() || !f->second->held) continue;
        for (const auto& taken : t_vecTakenOver) {
            if (taken.first == state && taken.second == folder) return true;
        }
        t_vecTakenOver.emplace_back(state, folder);
        return true;
    }
    return false;
}

const char* TsNamedLockLastFailure() { return t_strLastFailure.c_str(); }

bool TsNamedLockGuardsReads() { return false; }

void TsNamedLockAddFolder(const char* name, const std::string& folder, bool makeWhenMissing) {
    if (!ValidName(name) || folder.empty()) return;
    InstallForkHandlers();
    TsMutexHold guard(&g_mtxHeld);
    LockState* state = StateLocked(name);
    bool added = false;
    FolderLock* lock = RegisterLocked(state, folder, makeWhenMissing, &added);
    const bool join = added && OwnedBySelf(state) && !lock->looked;
    guard.unlock();
    if (join) TakeFolder(lock, MayWaitFor(state, lock), false);
}

TsLockCover TsNamedLockCover(const char* name, const char* file, bool write, std::string* why) {
    std::string reason;
    TsLockCover cover = TS_LOCK_COVER_FAILED;
    if (!ValidName(name) || !file || !*file) {
        reason = "no lock or no file named";
    } else {
        TsMutexHold guard(&g_mtxHeld);
        LockState* state = StateLocked(name);
        FolderLock* lock = nullptr;
        if (OwnedBySelf(state)) {
            bool added = false;
            lock = RegisterLocked(state, FolderOf(file), false, &added);
        }
        guard.unlock();
        if (!lock) {
            // The hold this thread tried last failed for this reason.
            reason = t_strLastFailure.empty() ? std::string("the lock ") + name + " is not held" : t_strLastFailure;
        } else {
            const bool make = write && lock->makeWhenMissing;
            // A folder that was missing may have been made meanwhile.
            if (!lock->looked || lock->missing) {
                TakeFolder(lock, MayWaitFor(state, lock), make);
            }
            cover = lock->cover;
            reason = lock->why;
            if (cover == TS_LOCK_COVER_FAILED) t_strLastFailure = reason;
        }
    }
    if (why) *why = reason;
    return cover;
}

BOOL TsNamedLockLocate(const char* name, std::vector<std::string>* paths, std::string* why) {
    if (paths) paths->clear();
    if (!ValidName(name)) {
        if (why) *why = "not a lock name";
        return FALSE;
    }
    std::vector<FolderLock*> folders;
    {
        TsMutexHold guard(&g_mtxHeld);
        folders = FoldersLocked(StateLocked(name));
    }
    for (const FolderLock* lock : folders) {
        struct stat folder;
        TsLockCover cover;
        std::string reason;
        bool missing = false;
        if (!NeedsLock(*lock, false, &folder, &cover, &reason, &missing)) continue;
        struct stat st;
        const TsUniqueFd fd(OpenLockFile(*lock, folder, &st, &reason));
        if (!fd.valid()) {
            if (why) *why = reason;
            return FALSE;
        }
        if (paths) paths->push_back(lock->path);
    }
    return TRUE;
}
