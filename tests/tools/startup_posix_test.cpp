// The tool's start on POSIX: libsystemd is opened only by a change that is
// announced or by a watch, and a machine without it is told so.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/session_bus.h"
#include "tool_fixture.h"

namespace {

// Preloads the dlopen shim into the tools this test starts, for its lifetime.
class PreloadedShim {
public:
    PreloadedShim(const std::string& log, bool hide) {
        const char* shim = getenv("TS_TEST_DLOPEN_SHIM");
        if (!shim) return;
        // A shim the loader cannot open would be ignored with a warning.
        if (access(shim, R_OK) != 0) {
            // A constructor cannot use the ASSERT macros, which return a value-like expression, so
            // the failure is recorded and the object is left inactive.
            ADD_FAILURE() << "no dlopen shim at " << shim;
            return;
        }
        // The loader reads LD_PRELOAD when a program starts, so this affects the processes started
        // from now on and not the running test.
        setenv("LD_PRELOAD", shim, 1);
        setenv("TS_DLOPEN_LOG", log.c_str(), 1);
        if (hide) setenv("TS_DLOPEN_HIDE", "1", 1);
        // The shim comes before a sanitizer runtime in the load order.
        const char* asan = getenv("ASAN_OPTIONS");
        m_bHadAsan = asan != nullptr;
        if (asan) m_strAsan = asan;
        // The option is appended to what was there: detect_leaks=0 becomes
        // detect_leaks=0:verify_asan_link_order=0, and an empty or unset value gives the new
        // option without a colon.
        setenv("ASAN_OPTIONS", (m_strAsan + (m_strAsan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
        m_bActive = true;
    }
    ~PreloadedShim() {
        // An inactive object has changed no variable, so it must not unset any either.
        if (!m_bActive) return;
        unsetenv("LD_PRELOAD");
        unsetenv("TS_DLOPEN_LOG");
        unsetenv("TS_DLOPEN_HIDE");
        // The flag tells a variable that was set but empty from one that was not set, which the
        // saved string alone cannot do.
        if (m_bHadAsan) {
            setenv("ASAN_OPTIONS", m_strAsan.c_str(), 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
    }
    bool Active() const { return m_bActive; }

private:
    bool m_bActive = false;
    bool m_bHadAsan = false;
    std::string m_strAsan;
};

// A macro and not a function because GTEST_SKIP returns from the function it stands in, and that
// has to be the test body.
#define TS_NEED_SHIM(shim) \
    if (!(shim).Active()) GTEST_SKIP() << "TS_TEST_DLOPEN_SHIM is not set (run through ctest)"

TEST_F(ToolTest, ReadsNeverOpenLibsystemdAnnouncedChangesDo) {
    Install();
    ASSERT_EQ(0, Run({"list"}).code);
    SessionBus bus;
    // The bus starts before the shim is set up, so the bus process is not preloaded and cannot add
    // to the log.
    ASSERT_TRUE(bus.Start(m_strRoot));
    const std::string log = Path("dlopen.log");
    PreloadedShim shim(log, false);
    TS_NEED_SHIM(shim);

    ToolResult r = Run({"get", "HideTrayIcon"});
    ASSERT_EQ(0, r.code) << r.err;
    r = Run({"--location", "it-admin", "set", "HideTrayIcon", "1"});
    ASSERT_EQ(0, r.code) << r.err;
    // Checked before the plain set below, whose announcement is expected to put the library's name
    // in this same log.
    EXPECT_EQ("", TsTestReadFile(log)) << "a read or an unannounced change opened libsystemd";

    r = Run({"set", "HideTrayIcon", "0"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos, TsTestReadFile(log).find("libsystemd.so.0\n"));
}

TEST_F(ToolTest, AChangeWithNoSessionBusToReachNeverOpensLibsystemd) {
    Install();
    ASSERT_EQ(0, Run({"list"}).code);
    const std::string log = Path("dlopen.log");
    PreloadedShim shim(log, false);
    TS_NEED_SHIM(shim);
    const char* previous = getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because the pointer from getenv may no longer be valid after setenv; later the
    // pointer is only compared with null.
    const std::string kept = previous ? previous : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + Path("no-bus")).c_str(), 1);

    ToolResult r = Run({"set", "HideTrayIcon", "1"});
    // The address is put back before the first assertion, since a failing ASSERT leaves the test
    // and would pass the false address on to later ones.
    if (previous) {
        setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("HideTrayIcon (407) set to 1 (not announced)\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("not announced: no session bus could be reached at unix:path=")) << r.err;
    EXPECT_EQ("", TsTestReadFile(log)) << "the warning of an unannounced change opened libsystemd";
}

TEST_F(ToolTest, WithoutLibsystemdChangesAreMadeAndTheUserIsWarned) {
    Install();
    ASSERT_EQ(0, Run({"list"}).code);
    // With a bus that can be reached, the hidden library is the only reason left for the change to
    // go unannounced.
    SessionBus bus;
    ASSERT_TRUE(bus.Start(m_strRoot));
    PreloadedShim shim(Path("dlopen.log"), true);
    TS_NEED_SHIM(shim);

    ToolResult r = Run({"set", "HideTrayIcon", "1"});
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("HideTrayIcon (407) set to 1 (not announced)\n", r.out);
    EXPECT_NE(std::string::npos,
              r.err.find("tolvar-settings: warning: the change was not announced: cannot load libsystemd.so.0"))
        << r.err;
    JsonValue v = RunJson({"set", "HideTrayIcon", "0"}, 0);
    EXPECT_EQ(JsonValue::TYPE_BOOL, v["announced"].type);
    EXPECT_FALSE(v["announced"].boolean);
    r = Run({"get", "HideTrayIcon"});
    EXPECT_EQ("0\n", r.out) << r.err;
    EXPECT_EQ("", r.err);

    // The watch hears the files alone, and says why.
    ToolProcess watch;
    ASSERT_TRUE(watch.Start({"watch", "--count", "1"}, Path("watch.out"), Path("watch.err")));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A change made before the watch is ready could be missed, so the test polls its stderr every
    // 20 ms, for at most 60 seconds, until it says it is watching.
    while (TsTestReadFile(Path("watch.err")).find("watching for") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The value was left at 0 above, so setting 1 is a real change, and the one event that --count
    // 1 waits for.
    ASSERT_EQ(0, Run({"set", "HideTrayIcon", "1"}).code);
    EXPECT_EQ(0, watch.Wait(60000));
    EXPECT_NE(std::string::npos, TsTestReadFile(Path("watch.err")).find("warning: cannot load libsystemd.so.0"))
        << TsTestReadFile(Path("watch.err"));
    EXPECT_NE(std::string::npos, TsTestReadFile(Path("watch.out")).find("HideTrayIcon (407) = 1"))
        << TsTestReadFile(Path("watch.out"));
}

}  // namespace
