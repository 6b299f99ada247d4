/*
 * Runs a private D-Bus session daemon for a test and points DBUS_SESSION_BUS_ADDRESS at it, or at
 * a socket path in the given folder. The variable's earlier state is saved before the first
 * change, and the destructor puts it back after killing the daemon.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/session_bus.h"

void SessionBus::Remember() {
    // A second save would record the address this object set itself.
    if (m_bRemembered) return;
    m_bRemembered = true;
    const char* previous = getenv("DBUS_SESSION_BUS_ADDRESS");
    m_bHadAddress = previous != nullptr;
    if (previous) m_strPrevious = previous;
}

bool SessionBus::Start(const std::string& folder) {
    Remember();
    m_strFolder = folder;
    const std::string command =
        "dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 --address=unix:path=" + folder +
        "/bus";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return false;
    // Both prints go to descriptor 1, address line first, then the pid. With --fork the command
    // ends while the daemon lives on.
    char address[512] = {0}, pid[64] = {0};
    const bool read = fgets(address, sizeof address, out) && fgets(pid, sizeof pid, out);
    pclose(out);
    if (!read) return false;
    std::string text = address;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
    m_nPid = atoi(pid);
    return m_nPid > 0;
}

void SessionBus::PointNowhere(const std::string& folder) {
    Remember();
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + "/no-bus").c_str(), 1);
}

void SessionBus::Kill() {
    // A pid of 0 or below would make kill signal a whole group.
    if (m_nPid > 0 && kill(m_nPid, SIGKILL) == 0) {
        // Not our child (it forked away): wait until it is gone.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (kill(m_nPid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    m_nPid = -1;
    // SIGKILL gives the daemon no chance to remove its socket.
    if (!m_strFolder.empty()) unlink((m_strFolder + "/bus").c_str());
}

SessionBus::~SessionBus() {
    Kill();
    if (!m_bRemembered) return;
    if (m_bHadAddress) {
        setenv("DBUS_SESSION_BUS_ADDRESS", m_strPrevious.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}
