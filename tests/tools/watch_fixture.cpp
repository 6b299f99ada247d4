/*
 * Sets up an installation with a session bus and runs the watch command beside the tests.
 * StartWatch returns true only once the ready line is in the error file, so tests make their
 * changes after it. WatchLines then splits the captured output.
 */
#include "watch_fixture.h"

#include <chrono>
#include <thread>

void WatchTest::SetUp() {
    ToolTest::SetUp();
    ASSERT_TRUE(m_stBus.Start(m_strRoot)) << "cannot start a session bus";
    Install();
    // Provisions the per-user file now, so its announcement is not watched.
    ToolResult r = Run({"get", "HideTrayIcon"});
    ASSERT_EQ(0, r.code) << r.err;
}

bool WatchTest::StartWatch(const std::vector<std::string>& args, ToolProcess* watch) {
    std::vector<std::string> all = {"watch"};
    all.insert(all.end(), args.begin(), args.end());
    // A ready line left by an earlier watch must not count for this one.
    TsTestRemoveTree(Path("watch.out"));
    TsTestRemoveTree(Path("watch.err"));
    if (!watch->Start(all, Path("watch.out"), Path("watch.err"))) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // The watch writes this file while it is polled, every 20 ms for up to 60 seconds.
        if (WatchErr().find("watching for setting changes") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> WatchTest::WatchLines() {
    std::vector<std::string> lines;
    std::string line;
    for (char c : WatchOut()) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Text after the last LF counts as a line: "a\nb" gives two, "a\n" gives one.
    if (!line.empty()) lines.push_back(line);
    return lines;
}
