// watch on POSIX: interruption and a missing bus.
#include <signal.h>

#include "watch_fixture.h"

namespace {
// StartWatch has seen the ready line, so the signal reaches a watch that is already running. It
// must exit with 0; death by the signal would give another result.
TEST_F(WatchTest, InterruptionEndsTheWatchCleanly) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ToolProcess watch;
        ASSERT_TRUE(StartWatch({}, &watch)) << WatchErr();
        watch.Signal(signal);
        EXPECT_EQ(0, watch.Wait(60000)) << WatchErr();
    }
}

TEST_F(WatchTest, WithoutABusTheFilesAloneAreWatched) {
    SessionBus nowhere;
    nowhere.PointNowhere(m_strRoot);
    ToolProcess watch;
    // With --count 1 the watch ends by itself after the one change, so Wait needs no signal.
    ASSERT_TRUE(StartWatch({"--count", "1"}, &watch)) << WatchErr();
    ASSERT_EQ(0, Run({"set", "HideAlerts", "1"}).code);
    ASSERT_EQ(0, watch.Wait(60000)) << WatchErr();
    EXPECT_NE(std::string::npos, WatchErr().find("no session bus")) << WatchErr();
    EXPECT_NE(std::string::npos, WatchOut().find("HideAlerts (408) = 1  (in the per-user file")) << WatchOut();
}
}  // namespace
