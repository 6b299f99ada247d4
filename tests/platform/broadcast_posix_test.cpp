// The D-Bus broadcast against a private session bus started for each test,
// with listeners in other processes.
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broadcast.h"
#include "sdbus_loader.h"
#include "support/process.h"
#include "support/recorders.h"
#include "support/sandbox.h"
#include "test_hooks.h"

namespace {

using namespace std::chrono_literals;

const char kMessageName[] = "TOLVAR_APP_SETTING_CHANGED_BROADCAST_MSG";
const auto kLiveness = 60s;

std::string Line(const std::string& name, uint32_t message, uint32_t wParam, uint32_t lParam) {
    return name + " " + std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam);
}

struct Listened {
    const TsSdBus* sd;
    std::string out;
    int remaining;
};

int OnSettingChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Listened* listened = static_cast<Listened*>(userdata);
    const char* name = nullptr;
    uint32_t message = 0, wParam = 0, lParam = 0;
    if (listened->sd->message_read(m, "suuu", &name, &message, &wParam, &lParam) < 0) return 0;
    std::ofstream(listened->out, std::ios::app) << Line(name, message, wParam, lParam) << "\n";
    --listened->remaining;
    return 0;
}

uint64_t NowUsec() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

// Subscribes to the settings signal on the session bus, says so, and writes
// every signal it receives as a line until `count` have come (or 30 s passed).
TS_CHILD(bus_listener) {
    if (args.size() != 3) return 2;
    const TsSdBus* sd = TsLoadSdBus();
    if (!sd) return 7;
    Listened listened{sd, args[0], std::stoi(args[2])};
    sd_bus* bus = nullptr;
    if (sd->open_user(&bus) < 0) return 3;
    sd_bus_slot* slot = nullptr;
    if (sd->match_signal(bus, &slot, nullptr, "/org/tolvar/Settings", "org.tolvar.Settings1", "SettingChanged",
                         OnSettingChanged, &listened) < 0)
        return 4;
    TsTestWriteFile(args[1], "ready");
    const uint64_t deadline = NowUsec() + 30u * 1000000u;
    int code = 0;
    while (listened.remaining > 0) {
        const int r = sd->process(bus, nullptr);
        if (r < 0) {
            code = 5;
            break;
        }
        if (r > 0) continue;
        if (NowUsec() > deadline) {
            code = 6;
            break;
        }
        sd->wait(bus, 100000);
    }
    sd->slot_unref(slot);
    sd->flush_close_unref(bus);
    return code;
}

// Whether libsystemd is mapped into this process.
bool SystemdMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libsystemd.so") != std::string::npos) return true;
    }
    return false;
}

// Posts as a program would, noting whether libsystemd was mapped before the
// first post and after it, one word per line.
TS_CHILD(broadcast_lazy_load) {
    if (args.size() != 1) return 2;
    std::string seen = std::string(SystemdMapped() || TsSdBusLoadTried() ? "loaded" : "unloaded") + "\n";
    TsPostBroadcast(TsRegisterBroadcastMessage(kMessageName), 407, 1);
    seen += std::string(SystemdMapped() && TsSdBusLoadTried() ? "loaded" : "unloaded") + "\n";
    return TsTestWriteFile(args[0], seen) ? 0 : 3;
}

// Posts once with the session bus address and runtime folder given ("-":
// unset) and writes to the file whether the post went out and whether
// libsystemd was loaded for it: "posted loaded", each 0 or 1.
TS_CHILD(broadcast_at_address) {
    if (args.size() != 3) return 2;
    if (args[0] == "-") {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        setenv("DBUS_SESSION_BUS_ADDRESS", args[0].c_str(), 1);
    }
    if (args[1] == "-") {
        unsetenv("XDG_RUNTIME_DIR");
    } else {
        setenv("XDG_RUNTIME_DIR", args[1].c_str(), 1);
    }
    const BOOL posted = TsPostBroadcast(TsRegisterBroadcastMessage(kMessageName), 407, 1);
    const bool loaded = SystemdMapped() || TsSdBusLoadTried();
    return TsTestWriteFile(args[2], std::to_string(posted ? 1 : 0) + " " + (loaded ? "1" : "0")) ? 0 : 3;
}

// Posts twice and watches once with libsystemd missing; writes the trace
// reports, the reason the loader gives and how many posts the hook saw.
TS_CHILD(broadcast_without_libsystemd) {
    if (args.size() != 1) return 2;
    TsSetSdBusLibraryName("libtolvar-absent-systemd.so.0");
    TraceRecorder traces;
    BroadcastRecorder posts;
    const UINT message = TsRegisterBroadcastMessage(kMessageName);
    TsPostBroadcast(message, 407, 1);
    TsPostBroadcast(message, 999, 0);
    const char* error = nullptr;
    const bool loaded = TsLoadSdBus(&error) != nullptr;
    std::ostringstream out;
    for (const RecordedTrace& t : traces.Take()) out << "trace " << t.level << " " << t.code << " " << t.text << "\n";
    out << "loaded " << loaded << "\n";
    out << "error " << (error ? error : "(none)") << "\n";
    out << "posts " << posts.Take().size() << "\n";
    return TsTestWriteFile(args[0], out.str()) ? 0 : 3;
}

TS_CHILD(broadcast_register) {
    if (args.size() != 2) return 2;
    return TsTestWriteFile(args[1], std::to_string(TsRegisterBroadcastMessage(args[0].c_str()))) ? 0 : 3;
}

class BroadcastPosixTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        const char* previous = getenv("DBUS_SESSION_BUS_ADDRESS");
        m_bHadAddress = previous != nullptr;
        if (previous) m_strPreviousAddress = previous;
        // Until a test starts its own bus, there is none.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + Path("no-bus")).c_str(), 1);
    }
    void TearDown() override {
        for (pid_t pid : std::vector<pid_t>(m_vecDaemons)) StopBus(pid);
        if (m_bHadAddress) {
            setenv("DBUS_SESSION_BUS_ADDRESS", m_strPreviousAddress.c_str(), 1);
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        SandboxTest::TearDown();
    }

    // Starts a private bus in the sandbox, as a child of this process, and
    // points this process (and the children it starts from now on) at it.
    // Returns the daemon's pid.
    pid_t StartBus(const std::string& socket) {
        int out[2];
        if (pipe(out) != 0) return -1;
        const std::string address = "--address=unix:path=" + Path(socket);
        const pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            dup2(out[1], 1);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                   address.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        if (pid < 0) {
            close(out[0]);
            return -1;
        }
        m_vecDaemons.push_back(pid);
        // The daemon prints its address once it listens.
        std::string text;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') text += c;
        close(out[0]);
        if (text.empty()) return -1;
        setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
        return pid;
    }

    void StopBus(pid_t pid) {
        for (pid_t& daemon : m_vecDaemons) {
            if (daemon != pid || pid <= 0) continue;
            kill(pid, SIGKILL);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            daemon = -1;
        }
    }

    ChildProcess StartListener(const std::string& out, int count) {
        const std::string ready = out + ".ready";
        ChildProcess listener = ChildProcess::Start("bus_listener", {out, ready, std::to_string(count)});
        EXPECT_TRUE(listener.Started());
        EXPECT_TRUE(TsTestWaitForFile(ready)) << "the listener never subscribed";
        return listener;
    }

    std::vector<pid_t> m_vecDaemons;
    bool m_bHadAddress = false;
    std::string m_strPreviousAddress;
};

TEST_F(BroadcastPosixTest, ListenerReceivesNameNumberAndBothValues) {
    ASSERT_GT(StartBus("bus"), 0);
    const UINT message = TsRegisterBroadcastMessage(kMessageName);
    struct Post {
        DWORD wParam, lParam;
    };
    const Post posts[] = {{407, 1}, {999, 0}, {600, 0xFFFFFFFFu}, {0x80000000u, 0x7FFFFFFFu}};
    const std::string out = Path("heard");
    ChildProcess listener = StartListener(out, 4);
    std::vector<std::string> expected;
    for (const Post& post : posts) {
        TsPostBroadcast(message, post.wParam, post.lParam);
        expected.push_back(Line(kMessageName, message, post.wParam, post.lParam));
    }
    EXPECT_EQ(0, listener.Wait());
    EXPECT_EQ(expected, TsTestReadLines(out));
}

TEST_F(BroadcastPosixTest, WithoutABusPostsReturnAndTheHookSeesEveryPost) {
    BroadcastRecorder recorder;
    const UINT message = TsRegisterBroadcastMessage(kMessageName);
    // On a worker, so a post that hung on the missing bus fails the guard.
    auto posted = std::async(std::launch::async, [message] {
        TsPostBroadcast(message, 407, 1);
        TsPostBroadcast(message, 999, 0);
        TsPostBroadcast(0, 5, 0xFFFFFFFFu);
    });
    ASSERT_EQ(std::future_status::ready, posted.wait_for(kLiveness));
    const std::vector<RecordedBroadcast> seen = recorder.Take();
    ASSERT_EQ(3u, seen.size());
    const RecordedBroadcast expected[] = {{message, 407, 1}, {message, 999, 0}, {0, 5, 0xFFFFFFFFu}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].message, seen[i].message);
        EXPECT_EQ(expected[i].wParam, seen[i].wParam);
        EXPECT_EQ(expected[i].lParam, seen[i].lParam);
    }
}

TEST_F(BroadcastPosixTest, ABusThatAppearsOrIsRestartedIsUsedByTheNextPost) {
    const UINT message = TsRegisterBroadcastMessage(kMessageName);
    TsPostBroadcast(message, 1, 1);  // no bus yet: skipped

    const pid_t first = StartBus("bus1");
    ASSERT_GT(first, 0);
    const std::string heardFirst = Path("heard1");
    ChildProcess listener = StartListener(heardFirst, 1);
    TsPostBroadcast(message, 407, 2);
    EXPECT_EQ(0, listener.Wait());
    EXPECT_EQ(std::vector<std::string>{Line(kMessageName, message, 407, 2)}, TsTestReadLines(heardFirst));

    // The kept connection dies with its bus; the next post goes to the new one.
    StopBus(first);
    ASSERT_GT(StartBus("bus2"), 0);
    const std::string heardSecond = Path("heard2");
    ChildProcess second = StartListener(heardSecond, 1);
    TsPostBroadcast(message, 408, 3);
    EXPECT_EQ(0, second.Wait());
    EXPECT_EQ(std::vector<std::string>{Line(kMessageName, message, 408, 3)}, TsTestReadLines(heardSecond));
}

TEST_F(BroadcastPosixTest, ForkedChildPostsOnAConnectionOfItsOwn) {
    ASSERT_GT(StartBus("bus"), 0);
    const UINT message = TsRegisterBroadcastMessage(kMessageName);
    const std::string out = Path("heard");
    ChildProcess listener = StartListener(out, 2);
    TsPostBroadcast(message, 407, 1);  // this process now keeps a connection
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TsPostBroadcast(message, 407, 2);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_EQ(0, listener.Wait());
    EXPECT_EQ((std::vector<std::string>{Line(kMessageName, message, 407, 1), Line(kMessageName, message, 407, 2)}),
              TsTestReadLines(out));
}

TEST_F(BroadcastPosixTest, RegisteredNumbersAreStableAcrossProcessesAndInRange) {
    const char* names[] = {kMessageName, "TOLVAR_OTHER_MSG", "a", "TaskbarCreated"};
    std::set<UINT> seen;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const UINT number = TsRegisterBroadcastMessage(name);
        EXPECT_GE(number, 0xC000u);
        EXPECT_LE(number, 0xFFFFu);
        EXPECT_EQ(number, TsRegisterBroadcastMessage(name));
        seen.insert(number);

        const std::string out = Path("number");
        ChildProcess child = ChildProcess::Start("broadcast_register", {name, out});
        ASSERT_TRUE(child.Started());
        ASSERT_EQ(0, child.Wait());
        EXPECT_EQ(std::to_string(number), TsTestReadFile(out));
    }
    EXPECT_EQ(sizeof names / sizeof names[0], seen.size()) << "distinct names share a number";
    EXPECT_EQ(0u, TsRegisterBroadcastMessage(nullptr));
    EXPECT_EQ(0u, TsRegisterBroadcastMessage(""));
}

TEST_F(BroadcastPosixTest, LibsystemdIsLoadedByTheFirstPostNotAtStart) {
    ASSERT_GT(StartBus("bus"), 0);
    const std::string out = Path("mapped");
    ChildProcess child = ChildProcess::Start("broadcast_lazy_load", {out});
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(0, child.Wait());
    EXPECT_EQ((std::vector<std::string>{"unloaded", "loaded"}), TsTestReadLines(out));
}

TEST_F(BroadcastPosixTest, AMissingLibsystemdIsReportedOnceAndPostsAreSkipped) {
    const std::string out = Path("report");
    ChildProcess child = ChildProcess::Start("broadcast_without_libsystemd", {out});
    ASSERT_TRUE(child.Started());
    // A post that waited on anything would not end.
    ASSERT_EQ(0, child.Wait());
    const std::vector<std::string> lines = TsTestReadLines(out);
    ASSERT_EQ(4u, lines.size()) << TsTestReadFile(out);
    // One report for the process, not one per post.
    const std::string reason = "cannot load libtolvar-absent-systemd.so.0: ";
    EXPECT_EQ(0u, lines[0].find("trace 65 " + std::to_string(0x8007007Eu) + " " + reason)) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("change broadcasts are neither sent nor received")) << lines[0];
    EXPECT_EQ("loaded 0", lines[1]);
    EXPECT_EQ(0u, lines[2].find("error " + reason)) << lines[2];
    // The hook still sees both posts: only the bus half is skipped.
    EXPECT_EQ("posts 2", lines[3]);
}

// A post that cannot find a bus says it was not posted; where the address
// names only socket files that are not there (or, with none, the runtime
// folder has no bus), it learns that without loading libsystemd. Any address
// that may lead to a bus is still tried, and a bus it leads to is posted on.
TEST_F(BroadcastPosixTest, NoBusToReachLoadsNoLibsystemdAndEveryOtherAddressIsTried) {
    ASSERT_GT(StartBus("bus"), 0);
    const std::string live = getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(TsTestMakeDirs(Path("runtime")));
    ASSERT_TRUE(TsTestMakeDirs(Path("empty-runtime")));
    ASSERT_GT(StartBus("runtime/bus"), 0);
    std::string escaped = Path("no-bus");
    escaped.replace(escaped.rfind('-'), 1, "%2d");
    struct Case {
        const char* what;
        std::string address;
        std::string runtime;
        const char* expected;  // posted, loaded
    };
    const std::vector<Case> cases = {
        {"a socket that is not there", "unix:path=" + Path("no-bus"), "-", "0 0"},
        {"a list of them, with keys beside the path",
         "unix:guid=00112233445566778899aabbccddeeff,path=" + Path("gone") + ";unix:path=" + Path("no-bus") + ";", "-",
         "0 0"},
        {"an escaped path that is not there", "unix:path=" + escaped, "-", "0 0"},
        {"no address and no bus in the runtime folder", "-", Path("empty-runtime"), "0 0"},
        {"an abstract socket", "unix:abstract=tolvar-test-no-such-bus", "-", "0 1"},
        {"a path whose escape is cut short", "unix:path=" + Path("no%2"), "-", "0 1"},
        {"a missing socket before a live one", "unix:path=" + Path("no-bus") + ";" + live, "-", "1 1"},
        {"no address and the runtime folder's bus", "-", Path("runtime"), "1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = Path("seen");
        ChildProcess child = ChildProcess::Start("broadcast_at_address", {c.address, c.runtime, out});
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(0, child.Wait());
        EXPECT_EQ(c.expected, TsTestReadFile(out));
    }
}
