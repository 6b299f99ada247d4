// The named lock over flock(2). The kernel ties an flock to the open file
// description, not to a thread, so the threads of one process are serialised
// here first: one thread at a time owns a name, counts its own holds, and only
// its outermost hold takes the flock. The lock file stays open between holds,
// and a hold that finds it still at the lock's path after taking the flock
// needs no open and no close.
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

#include "identity.h"
#include "lock.h"
#include "posix_root.h"
#include "trust_posix.h"

namespace {

struct LockState {
    pthread_cond_t released;
    pthread_t owner;
    bool owned = false;  // a thread of this process owns the name (or is taking the flock)
    unsigned depth = 0;  // holds of the owner; 0 while the flock is still being taken
    int fd = -1;         // the lock file, kept open between holds
    dev_t device = 0;    // its identity when opened
    ino_t inode = 0;
    unsigned folderGeneration = 0;  // the lock folder it was opened in
    std::string name;
};

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

// States live for the life of the process; their addresses are the hold
// tokens, so they are never freed or moved.
std::map<std::string, LockState*>& States() {
    static std::map<std::string, LockState*>* states = new std::map<std::string, LockState*>();
    return *states;
}

void ForkPrepare() { pthread_mutex_lock(&g_mutex); }
void ForkParent() { pthread_mutex_unlock(&g_mutex); }

// The child is a new owner of nothing. Its copies of the lock descriptors
// share the parent's open file descriptions, so they are closed without
// LOCK_UN, which would free the parent's lock. Threads waiting in the parent
// do not exist here, so the condition variables start afresh.
void ForkChild() {
    for (auto& entry : States()) {
        LockState* state = entry.second;
        if (state->fd >= 0) close(state->fd);
        state->fd = -1;
        state->owned = false;
        state->depth = 0;
        pthread_cond_init(&state->released, nullptr);
    }
    pthread_mutex_unlock(&g_mutex);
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

// Why the last hold of this thread that could not be taken failed.
thread_local std::string t_lastFailure;

// A folder fit for this user's locks: a real folder (not a link), the user's
// own, open to nobody else, on a path only trusted owners can change.
bool IsPrivateFolder(const std::string& folder, std::string* why) {
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
        *why = folder + ": " + TsSystemReason(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = folder + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        *why = folder + " is owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(geteuid());
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        *why = folder + " is open to other users";
        return false;
    }
    return TsCheckTrustedPath(folder, nullptr, why);
}

// A private folder and its missing parents made when missing, each level
// through the trusted-folder maker (its fault point and trust check).
bool MakePrivateFolder(const std::string& folder, std::string* why) {
    if (!TsMakeTrustedFolders(folder, 0700)) {
        const int error = errno;
        if (TsCheckTrustedPath(folder, nullptr, why)) *why = folder + ": " + TsSystemReason(error);
        return false;
    }
    return IsPrivateFolder(folder, why);
}

// Where this process keeps its locks. A lock lives with its user, as a named
// mutex without a namespace prefix lives in its session: other users cannot
// open, create, replace or hold it. In order:
//   1. $XDG_RUNTIME_DIR (below $TOLVAR_ROOT when that is set), verified;
//   2. <root>/run/user/<uid>, the runtime folder the login manager makes;
//   3. root: <root>/run/tolvar, made 0700 in root's own /run;
//   4. others: "Tolvar/Locks" made 0700 in the user's application-data
//      folder, where no other user can put anything first;
//   5. with no usable application-data folder either (a service account
//      without a home): <root>/run/lock/tolvar-<uid>, made 0700 in the sticky
//      lock folder, and refused when someone else made that name first.
bool ResolveLockFolder(std::string* folder, std::string* why) {
    const uid_t uid = geteuid();
    const std::string machineRoot = TsMachinePath("");
    std::string reasons;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        std::string candidate = runtime;
        while (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
        std::string whyNot;
        if (!machineRoot.empty() && candidate.compare(0, machineRoot.size() + 1, machineRoot + "/") != 0) {
            whyNot = candidate + " lies outside " + machineRoot;
        } else if (IsPrivateFolder(candidate, &whyNot)) {
            *folder = candidate;
            return true;
        }
        reasons = "XDG_RUNTIME_DIR " + whyNot + "; ";
    }
    const std::string userRuntime = TsMachinePath(("/run/user/" + std::to_string(uid)).c_str());
    std::string whyNot;
    if (IsPrivateFolder(userRuntime, &whyNot)) {
        *folder = userRuntime;
        return true;
    }
    const std::string lockFolder = TsLockFolderPath();
    if (uid == 0) {
        // Root readies the shared lock folder as the system's own set-up
        // does, for the programs that look for it there.
        struct stat st;
        if (lstat(lockFolder.c_str(), &st) != 0 && errno == ENOENT && TsMakeTrustedFolders(lockFolder, 0755)) {
            chmod(lockFolder.c_str(), 01777);
        }
        const std::string own = TsMachinePath("/run/tolvar");
        if (TsMakeTrustedFolders(TsMachinePath("/run"), 0755) && MakePrivateFolder(own, &whyNot)) {
            *folder = own;
            return true;
        }
        *why = reasons + whyNot;
        return false;
    }
    char appData[260];
    if (TsGetFolderPath(TS_CSIDL_APPDATA | TS_CSIDL_FLAG_CREATE, nullptr, appData)) {
        const std::string own = std::string(appData) + "/Tolvar/Locks";
        if (MakePrivateFolder(own, &whyNot)) {
            *folder = own;
            return true;
        }
        reasons += whyNot + "; ";
    }
    const std::string own = lockFolder + "/tolvar-" + std::to_string(uid);
    if (TsCheckTrustedPath(lockFolder, nullptr, &whyNot) && MakePrivateFolder(own, &whyNot)) {
        *folder = own;
        return true;
    }
    *why = reasons + whyNot;
    return false;
}

// The verified folder, kept open between holds: a hold then opens its file
// relative to it instead of walking its path. It is found again when the
// environment that chose it changes or the folder was removed.
struct FolderCache {
    std::string runtime;
    std::string root;
    std::string path;
    int fd = -1;
    unsigned generation = 0;  // counts the folders opened, so a kept lock file knows its own
};
pthread_mutex_t g_folderMutex = PTHREAD_MUTEX_INITIALIZER;
FolderCache g_folder;

const char* EnvText(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// Whether the environment still chooses the cached folder; with
// g_folderMutex held.
bool EnvironmentChoosesCachedFolder() {
    return g_folder.runtime == EnvText("XDG_RUNTIME_DIR") && g_folder.root == EnvText("TOLVAR_ROOT");
}

// Opens (creating when missing) name in the lock folder, with g_folderMutex
// held so the cached folder descriptor stays open meanwhile; -1 with
// *error set when it cannot, ENOENT included when there is no folder.
int OpenInLockFolder(const char* name, std::string* folder, std::string* why, int* error, unsigned* generation) {
    pthread_mutex_lock(&g_folderMutex);
    // Only this user or root can change the folder once it was verified; a
    // removed one fails the open below with ENOENT and is found again.
    if (g_folder.fd >= 0 && !EnvironmentChoosesCachedFolder()) {
        close(g_folder.fd);
        g_folder.fd = -1;
    }
    if (g_folder.fd < 0) {
        std::string found;
        g_folder.path.clear();
        if (ResolveLockFolder(&found, why)) {
            g_folder.fd = open(found.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (g_folder.fd < 0) *why = found + ": " + TsSystemReason(errno);
            ++g_folder.generation;
            g_folder.runtime = EnvText("XDG_RUNTIME_DIR");
            g_folder.root = EnvText("TOLVAR_ROOT");
            g_folder.path = found;
        }
    }
    int fd = -1;
    *error = ENOENT;
    if (g_folder.fd >= 0) {
        // O_NONBLOCK keeps a FIFO under the name from blocking the open.
        fd = openat(g_folder.fd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        *error = fd < 0 ? errno : 0;
        if (fd < 0 && errno == ENOENT) {
            // The folder went away (a logout ends the runtime folder): it is
            // found again next time.
            close(g_folder.fd);
            g_folder.fd = -1;
        }
    }
    *folder = g_folder.path;
    *generation = g_folder.generation;
    pthread_mutex_unlock(&g_folderMutex);
    return fd;
}

// Whether a lock file kept from an earlier hold is still the file at the
// lock's path in the folder the environment chooses now. Asked with the
// flock held: a process that opens the path from now on opens this file.
bool IsStillTheLockFile(const LockState& state) {
    pthread_mutex_lock(&g_folderMutex);
    bool same = g_folder.fd >= 0 && g_folder.generation == state.folderGeneration && EnvironmentChoosesCachedFolder();
    if (same) {
        struct stat st;
        same = fstatat(g_folder.fd, state.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
               st.st_dev == state.device && st.st_ino == state.inode && st.st_nlink == 1;
    }
    pthread_mutex_unlock(&g_folderMutex);
    return same;
}

// Opens (creating when missing) the lock file of a name in this user's lock
// folder; -1 with the reason in *why. *state (may be null) records which
// file it is. Only this user (or root) can put
// anything there, so a file that is not this user's plain file means the
// folder was tampered with, and it is refused rather than used.
int OpenLockFile(const char* name, std::string* path, std::string* why, LockState* state) {
    std::string folder;
    int error = 0;
    unsigned generation = 0;
    int fd = OpenInLockFolder(name, &folder, why, &error, &generation);
    if (fd < 0 && error == ENOENT && !folder.empty()) fd = OpenInLockFolder(name, &folder, why, &error, &generation);
    if (folder.empty()) return -1;  // *why says why there is no folder
    *path = folder + "/" + name;
    if (fd < 0) {
        *why = *path + ": " + TsSystemReason(error);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        *why = *path + " is not a plain file of uid " + std::to_string(geteuid());
        close(fd);
        return -1;
    }
    if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
    if (state) {
        state->device = st.st_dev;
        state->inode = st.st_ino;
        state->folderGeneration = generation;
    }
    return fd;
}

// Gives up whatever the state's owner still holds; called with g_mutex held.
// The file stays open for the next hold.
void FreeHolds(LockState* state) {
    // An explicit unlock frees the lock even while a child forked meanwhile
    // still has a copy of the descriptor.
    flock(state->fd, LOCK_UN);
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
        const pthread_t self = pthread_self();
        pthread_mutex_lock(&g_mutex);
        for (auto& entry : States()) {
            LockState* state = entry.second;
            if (state->owned && state->depth > 0 && pthread_equal(state->owner, self)) FreeHolds(state);
        }
        pthread_mutex_unlock(&g_mutex);
    }
};
thread_local ThreadExitRelease t_exit_release;

bool TakeFlock(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    for (;;) {
        if (flock(fd, LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

TsLockHandle TsNamedLockAcquire(const char* name) {
    if (!ValidName(name)) return nullptr;
    InstallForkHandlers();
    const pthread_t self = pthread_self();

    pthread_mutex_lock(&g_mutex);
    LockState*& slot = States()[name];
    if (!slot) {
        slot = new LockState();
        pthread_cond_init(&slot->released, nullptr);
        slot->name = name;
    }
    LockState* state = slot;
    if (state->owned && state->depth > 0 && pthread_equal(state->owner, self)) {
        ++state->depth;
        pthread_mutex_unlock(&g_mutex);
        return state;
    }
    while (state->owned) pthread_cond_wait(&state->released, &g_mutex);
    state->owned = true;
    state->owner = self;
    state->depth = 0;
    pthread_mutex_unlock(&g_mutex);

    // The file work and the wait for other processes run outside the mutex,
    // so other names and the fork handlers are never held up by them. Only
    // this thread touches the state's file until it gives the name up.
    if (state->fd >= 0) {
        if (TakeFlock(state->fd)) {
            if (IsStillTheLockFile(*state)) {
                (void)&t_exit_release;
                pthread_mutex_lock(&g_mutex);
                state->depth = 1;
                pthread_mutex_unlock(&g_mutex);
                return state;
            }
            flock(state->fd, LOCK_UN);
        }
        // Removed or replaced since the last hold, or in a folder no longer
        // chosen: the path is opened afresh.
        pthread_mutex_lock(&g_mutex);
        close(state->fd);
        state->fd = -1;
        pthread_mutex_unlock(&g_mutex);
    }
    std::string path;
    std::string why;
    int fd = OpenLockFile(name, &path, &why, state);
    if (fd < 0) t_lastFailure = why;
    if (fd >= 0) {
        // Recorded before waiting, so that a child forked meanwhile closes
        // its copy and cannot keep the lock alive after this process dies.
        pthread_mutex_lock(&g_mutex);
        state->fd = fd;
        pthread_mutex_unlock(&g_mutex);
        if (TakeFlock(fd)) {
            (void)&t_exit_release;  // this thread now gives its holds up when it ends
            pthread_mutex_lock(&g_mutex);
            state->depth = 1;
            pthread_mutex_unlock(&g_mutex);
            return state;
        }
        t_lastFailure = path + ": " + TsSystemReason(errno);
    }

    pthread_mutex_lock(&g_mutex);
    if (state->fd >= 0) close(state->fd);
    state->fd = -1;
    state->owned = false;
    pthread_cond_signal(&state->released);
    pthread_mutex_unlock(&g_mutex);
    return nullptr;
}

void TsNamedLockRelease(TsLockHandle hold) {
    if (!hold) return;
    LockState* state = static_cast<LockState*>(hold);
    pthread_mutex_lock(&g_mutex);
    // Only the owning thread gives holds back; a stale token (another thread's,
    // or one inherited over fork) gives nothing back.
    if (!state->owned || state->depth == 0 || !pthread_equal(state->owner, pthread_self())) {
        pthread_mutex_unlock(&g_mutex);
        return;
    }
    if (--state->depth == 0) FreeHolds(state);
    pthread_mutex_unlock(&g_mutex);
}

const char* TsNamedLockLastFailure() { return t_lastFailure.c_str(); }

BOOL TsNamedLockLocate(const char* name, std::string* path, std::string* why) {
    std::string reason;
    std::string where;
    if (!ValidName(name)) {
        reason = "not a lock name";
    } else {
        int fd = OpenLockFile(name, &where, &reason, nullptr);
        if (fd >= 0) {
            close(fd);
            if (path) *path = where;
            return TRUE;
        }
    }
    if (why) *why = reason;
    return FALSE;
}
