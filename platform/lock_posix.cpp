// The named lock over flock(2). The kernel ties an flock to the open file
// description, not to a thread, so the threads of one process are serialised
// here first: one thread at a time owns a name, counts its own holds, and only
// its outermost hold opens the lock file and takes the flock.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "lock.h"
#include "posix_root.h"

namespace {

struct LockState {
    pthread_cond_t released;
    pthread_t owner;
    bool owned = false;  // a thread of this process owns the name (or is taking the flock)
    unsigned depth = 0;  // holds of the owner; 0 while the flock is still being taken
    int fd = -1;         // the lock file, open while owned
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

// Makes a folder and its missing parents (parents with mode 0755).
bool MakeFolder(const std::string& folder, mode_t mode) {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolder(folder.substr(0, slash), 0755)) return false;
    if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return false;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The lock folder is shared by every user's processes, so it is sticky and
// world-writable; mkdir applies the umask, hence the explicit chmod.
bool MakeLockFolder(const std::string& folder) {
    struct stat st;
    const bool existed = stat(folder.c_str(), &st) == 0;
    if (!MakeFolder(folder, 01777)) return false;
    if (!existed) chmod(folder.c_str(), 01777);
    return true;
}

// Opens (creating when missing) the lock file of a name; -1 on failure.
// An existing file is opened without O_CREAT: in a sticky world-writable
// folder the kernel may refuse O_CREAT on another user's file. O_NONBLOCK
// keeps a FIFO planted under the name from blocking the open.
int OpenLockFile(const char* name) {
    const std::string folder = TsLockFolderPath();
    const std::string path = folder + "/" + name;
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = open(path.c_str(), flags);
        if (fd < 0 && errno == ENOENT) {
            fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && errno == ENOENT) {
                if (!MakeLockFolder(folder)) return -1;
                fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
            }
            if (fd >= 0) {
                // Every user's processes must be able to open it, whatever the umask.
                fchmod(fd, 0666);
            } else if (errno == EEXIST) {
                continue;  // another process created it first: open theirs
            }
        }
        if (fd < 0) return -1;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

// Gives up whatever the state's owner still holds; called with g_mutex held.
void FreeHolds(LockState* state) {
    // An explicit unlock frees the lock even while a child forked before the
    // close still has a copy of the descriptor.
    flock(state->fd, LOCK_UN);
    close(state->fd);
    state->fd = -1;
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
    // so other names and the fork handlers are never held up by them.
    int fd = OpenLockFile(name);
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
