// The window-message broadcast: a hidden top-level window in another process
// receives what is posted.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broadcast.h"
#include "support/process.h"
#include "support/recorders.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;

// Posts from one process and checks what a second one hears, then checks that a recorder inside
// the posting process sees its posts. The child registers the same name on its own, creates its
// window and publishes its number in a ready file; the parent waits for that file before posting,
// since a broadcast reaches only windows that already exist. The window procedure shares
// file-level state with the child's entry, which fills it before the window is created.
const char kMessageName[] = "TOLVAR_APP_SETTING_CHANGED_BROADCAST_MSG";

UINT g_uListenedMessage = 0;
std::string g_strListenedOut;
int g_nRemaining = 0;

LRESULT CALLBACK ListenerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_uListenedMessage != 0 && message == g_uListenedMessage) {
        // The temporary stream closes at the end of this statement, so the line is on file before
        // the count below can end the process. The casts print unsigned 32-bit values: 0xFFFFFFFF
        // comes out as 4294967295, the text the test expects.
        std::ofstream(g_strListenedOut, std::ios::app | std::ios::binary)
            << static_cast<DWORD>(wParam) << " " << static_cast<DWORD>(lParam) << "\n";
        if (--g_nRemaining == 0) PostQuitMessage(0);
        return 0;
    }
    if (message == WM_TIMER) {
        PostQuitMessage(6);  // gave up waiting
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// Registers the message, opens a hidden top-level window, reports the number
// (the ready file) and writes each received message as "wParam lParam".
TS_CHILD(win_listener) {
    if (args.size() != 3) return 2;
    g_strListenedOut = args[0];
    g_nRemaining = std::stoi(args[2]);
    g_uListenedMessage = TsRegisterBroadcastMessage(kMessageName);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ListenerProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "TolvarBroadcastListener";
    if (!RegisterClassA(&windowClass)) return 3;
    // Without WS_VISIBLE the window stays off screen, and with no parent it is still top-level; a
    // message-only window would get no broadcasts.
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "listener", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                  nullptr, instance, nullptr);
    if (!window) return 4;
    // Messages do not restart this timer, so a lost post ends the child with 6 instead of leaving
    // the parent waiting.
    SetTimer(window, 1, 30000, nullptr);
    // Written whole once the window exists, so the reader sees the number.
    const std::string ready = args[1];
    TsTestWriteFile(ready + ".tmp", std::to_string(g_uListenedMessage));
    MoveFileA((ready + ".tmp").c_str(), ready.c_str());
    MSG message = {};
    // Kept only when GetMessageA fails with -1, which a plain nonzero test would take for a
    // message.
    int code = 5;
    BOOL got;
    while ((got = GetMessageA(&message, nullptr, 0, 0)) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (got == 0) code = static_cast<int>(message.wParam);
    DestroyWindow(window);
    return code;
}

class BroadcastWinTest : public SandboxTest {};

TEST_F(BroadcastWinTest, HiddenWindowOfAnotherProcessReceivesEveryPost) {
    const UINT message = TsRegisterBroadcastMessage(kMessageName);
    EXPECT_GE(message, 0xC000u);
    EXPECT_LE(message, 0xFFFFu);

    struct Post {
        DWORD wParam, lParam;
    };
    const Post posts[] = {{407, 5}, {999, 0}, {600, 0xFFFFFFFFu}};
    const std::string out = Path("heard");
    const std::string ready = Path("ready");
    // The "3" must equal the number of posts: with fewer, the child would run into its timer and
    // exit with 6.
    ChildProcess listener = ChildProcess::Start("win_listener", {out, ready, "3"});
    ASSERT_TRUE(listener.Started());
    ASSERT_TRUE(TsTestWaitForFile(ready)) << "the listener never opened its window";
    EXPECT_EQ(std::to_string(message), TsTestReadFile(ready)) << "two processes registered different numbers";

    std::vector<std::string> expected;
    for (const Post& post : posts) {
        TsPostBroadcast(message, post.wParam, post.lParam);
        expected.push_back(std::to_string(post.wParam) + " " + std::to_string(post.lParam));
    }
    EXPECT_EQ(0, listener.Wait());
    EXPECT_EQ(expected, TsTestReadLines(out));
}

TEST_F(BroadcastWinTest, HookSeesEveryPost) {
    BroadcastRecorder recorder;
    const UINT message = TsRegisterBroadcastMessage(kMessageName);
    TsPostBroadcast(message, 407, 1);
    // Message number 0 is recorded like any other.
    TsPostBroadcast(0, 999, 0);
    const std::vector<RecordedBroadcast> seen = recorder.Take();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(message, seen[0].message);
    EXPECT_EQ(407u, seen[0].wParam);
    EXPECT_EQ(1u, seen[0].lParam);
    EXPECT_EQ(0u, seen[1].message);
    EXPECT_EQ(999u, seen[1].wParam);
    EXPECT_EQ(0u, seen[1].lParam);
}
