// watch on POSIX: interruption and a missing bus.
#include <signal.h>

#include "watch_fixture.h"

namespace {
TEST_F(WatchTest, InterruptionEndsTheWatchCleanly) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ToolProcess watch;
        ASSERT_TRUE(StartWatch({}, &watch)) << WatchErr();
        watch.Signal(signal);
        EXPECT_EQ(0, watch.Wait(60000)) << WatchErr();
    }
}

TEST_F(ToolTest, WatchWithoutABusFails) {
    SessionBus bus;
    bus.PointNowhere(root_);
    ToolResult r = Run({"watch", "--count", "1"});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("no session bus")) << r.err;
}
}  // namespace
