// The message channel a watch test needs. POSIX: a private D-Bus session bus
// in the sandbox, with DBUS_SESSION_BUS_ADDRESS pointed at it (children
// inherit it). Windows: nothing to do, window messages need no daemon.
#ifndef TOLVAR_TESTS_TOOLS_SESSION_BUS_H
#define TOLVAR_TESTS_TOOLS_SESSION_BUS_H

#include <string>

class SessionBus {
public:
    SessionBus() = default;
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    ~SessionBus();  // stops the bus and restores the previous address

    // folder: where the socket may go. False when no bus could be started.
    bool Start(const std::string& folder);
    // Points the environment at a bus that does not exist.
    void PointNowhere(const std::string& folder);
    // Kills the daemon as a crash would and removes its socket, so a Start
    // with the same folder brings a bus back at the same address.
    void Kill();

private:
    void Remember();
    int m_nPid = -1;
    bool m_bRemembered = false;
    bool m_bHadAddress = false;
    std::string m_strPrevious;
    std::string m_strFolder;
};

#endif
