// The kernel lists every file lock and every process waiting for one in
// /proc/locks, waiters marked "->", with the holder's pid and the file's
// device and inode. A watcher thread looks there once the command has run for
// a second and then a few times a second, and tells of the first wait it sees.
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TolvarAdmin.h"
#include "safety.h"

namespace {

struct LockLine {
    bool waiting = false;
    long pid = 0;
    std::string file;  // "maj:min:inode" as the kernel writes it
};

std::vector<LockLine> ReadLocks() {
    std::vector<LockLine> lines;
    std::ifstream in("/proc/locks");
    for (std::string text; std::getline(in, text);) {
        std::istringstream words(text);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        LockLine line;
        size_t i = 1;
        if (w.size() > i && w[i] == "->") {
            line.waiting = true;
            ++i;
        }
        // type, ADVISORY/MANDATORY, READ/WRITE, pid, file
        if (w.size() < i + 5) continue;
        line.pid = strtol(w[i + 3].c_str(), nullptr, 10);
        line.file = w[i + 4];
        lines.push_back(line);
    }
    return lines;
}

std::string FileKey(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return std::string();
    char key[64];
    snprintf(key, sizeof key, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long>(st.st_ino));
    return key;
}

std::string ProcessName(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The sentence for a wait of this process, or "" when it waits for nothing.
std::string DescribeWait() {
    const long self = static_cast<long>(getpid());
    const std::vector<LockLine> locks = ReadLocks();
    std::string file;
    for (const LockLine& l : locks) {
        if (l.waiting && l.pid == self) file = l.file;
    }
    if (file.empty()) return std::string();
    // The settings lock is a file beside each store this process writes.
    char settingsLockFiles[4096] = {0};
    char hiveLockFile[1024] = {0};
    TsGetLockFiles(settingsLockFiles, sizeof settingsLockFiles, hiveLockFile, sizeof hiveLockFile);
    const std::string hiveLock = hiveLockFile;
    std::string what = "a lock";
    std::istringstream settingsLocks(settingsLockFiles);
    for (std::string settingsLock; std::getline(settingsLocks, settingsLock);) {
        if (!settingsLock.empty() && file == FileKey(settingsLock)) what = "the settings lock " + settingsLock;
    }
    if (!hiveLock.empty() && file == FileKey(hiveLock)) what = "the registry hive's lock " + hiveLock;
    std::string holder = "another process";
    for (const LockLine& l : locks) {
        if (!l.waiting && l.file == file && l.pid > 0) {
            const std::string name = ProcessName(l.pid);
            holder = "process " + std::to_string(l.pid) + (name.empty() ? std::string() : " (" + name + ")");
            break;
        }
    }
    return "waiting for " + what + ", held by " + holder;
}

}  // namespace

struct TsLockWaitNotice::Watcher {
    std::ostream& err;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;

    explicit Watcher(std::ostream& e) : err(e) {}

    void Run() {
        std::unique_lock<std::mutex> guard(mutex);
        if (done.wait_for(guard, std::chrono::seconds(1), [this] { return finished; })) return;
        for (;;) {
            const std::string wait = DescribeWait();
            if (!wait.empty()) {
                err << "tolvar-settings: " << wait << "\n" << std::flush;
                return;
            }
            if (done.wait_for(guard, std::chrono::milliseconds(250), [this] { return finished; })) return;
        }
    }
};

TsLockWaitNotice::TsLockWaitNotice(std::ostream& err) : m_pWatcher(new Watcher(err)) {
    m_pWatcher->thread = std::thread([this] { m_pWatcher->Run(); });
}

TsLockWaitNotice::~TsLockWaitNotice() {
    {
        std::lock_guard<std::mutex> guard(m_pWatcher->mutex);
        m_pWatcher->finished = true;
    }
    m_pWatcher->done.notify_all();
    m_pWatcher->thread.join();
    delete m_pWatcher;
}
