// A sandbox installation with a message channel, for the watch command.
#ifndef TOLVAR_TESTS_TOOLS_WATCH_FIXTURE_H
#define TOLVAR_TESTS_TOOLS_WATCH_FIXTURE_H

#include <string>
#include <vector>

#include "support/session_bus.h"
#include "tool_fixture.h"

class WatchTest : public ToolTest {
protected:
    void SetUp() override;

    // Starts the watch and waits until it says it is listening.
    bool StartWatch(const std::vector<std::string>& args, ToolProcess* watch);
    std::string WatchOut() { return TsTestReadFile(Path("watch.out")); }
    std::string WatchErr() { return TsTestReadFile(Path("watch.err")); }
    // The watch's output lines (Windows line ends removed).
    std::vector<std::string> WatchLines();

    SessionBus m_stBus;
};

#endif
