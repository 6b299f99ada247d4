// watch against real announcements from other tool processes.
#include <regex>
#include <string>
#include <vector>

#include "watch_fixture.h"

namespace {
// An upper bound in milliseconds. The watches here end by themselves through --count, so a passing
// test does not wait this long.
const int kLivenessMs = 60000;

TEST_F(WatchTest, EachAnnouncementIsOneJsonLineWithItsValue) {
    ToolProcess watch;
    // The count equals the number of set commands below, so the watch ends after the third.
    ASSERT_TRUE(StartWatch({"--json", "--count", "3"}, &watch)) << WatchErr();
    ASSERT_EQ(0, Run({"set", "HideTrayIcon", "1"}).code);
    ASSERT_EQ(0, Run({"set", "ImportPath", "C:\\Import"}).code);
    ASSERT_EQ(0, Run({"set", "SelectedAdapter", "0a0b"}).code);
    ASSERT_EQ(0, watch.Wait(kLivenessMs)) << WatchErr();

    struct Expected {
        double id;
        // A double holds 4294967295 exactly, so comparing for equality is sound.
        double lParam;
        bool numberValue;
        double number;
        std::string text;
    };
    // A flag travels in lParam itself. ImportPath and SelectedAdapter do not fit there: their
    // lParam is 4294967295 and the value comes as text.
    const std::vector<Expected> expected = {
        {407, 1, true, 1, ""}, {2, 4294967295.0, false, 0, "C:\\Import"}, {600, 4294967295.0, false, 0, "0a0b"}};
    std::vector<std::string> lines = WatchLines();
    ASSERT_EQ(expected.size(), lines.size()) << WatchOut();
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        JsonValue v;
        ASSERT_TRUE(JsonParse(lines[i], &v));
        // wParam and id carry the same setting number.
        EXPECT_EQ(expected[i].id, v["wParam"].number);
        EXPECT_EQ(expected[i].id, v["id"].number);
        EXPECT_EQ(expected[i].lParam, v["lParam"].number);
        EXPECT_FALSE(v["time"].text.empty());
        if (expected[i].numberValue) {
            EXPECT_EQ(expected[i].number, v["value"].number);
        } else {
            EXPECT_EQ(expected[i].text, v["value"].text);  // read anew from the store
        }
    }
}

TEST_F(WatchTest, TextLinesShowTimeNameValueAndStoreResets) {
    ToolProcess watch;
    ASSERT_TRUE(StartWatch({"--count", "2"}, &watch)) << WatchErr();
    ASSERT_EQ(0, Run({"set", "Interval", "20000"}).code);
    // A per-user file that is gone is made anew by the next read: 999.
    std::string user = UserPath();
    // Removing the file does not finish the watch; the get below makes it anew, and that is the
    // second of the two counted events.
    TsTestRemoveTree(user);
    ASSERT_EQ(0, Run({"get", "HideTrayIcon"}).code);
    ASSERT_EQ(0, watch.Wait(kLivenessMs)) << WatchErr();

    std::vector<std::string> lines = WatchLines();
    ASSERT_EQ(2u, lines.size()) << WatchOut();
    // regex_match must cover the whole line, so nothing may follow the value 20000. The reset
    // line's pattern ends in .* and leaves the rest open.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d  Interval \(200\) = 20000)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d  store reset \(999\).*)")))
        << lines[1];
}

TEST_F(WatchTest, AnEditByAnotherProgramIsTheSettingItChanged) {
    ToolProcess watch;
    // The count of 1 is part of the check: if the comment or the extra section were announced, the
    // watch would end on that line and the comparisons below would fail.
    ASSERT_TRUE(StartWatch({"--json", "--count", "1"}, &watch)) << WatchErr();
    // A comment changes no setting; the value after it does.
    ASSERT_TRUE(TsTestWriteFile(UserPath(), TsTestReadFile(UserPath()) + "; edited by hand\r\n"));
    // A section and key that belong to no setting must stay silent as well.
    ASSERT_TRUE(TsTestWriteFile(UserPath(), TsTestReadFile(UserPath()) + "[Extra]\r\nx=1\r\n"));
    const std::string text = TsTestReadFile(UserPath());
    // The pattern stops before CR or LF, so the line end survives the replacement.
    const std::string edited = std::regex_replace(text, std::regex("Interval=[^\r\n]*"), "Interval=4242");
    // Guards the test itself: without an Interval line, or with 4242 already there, nothing would
    // change and the watch would wait in vain.
    ASSERT_NE(text, edited);
    ASSERT_TRUE(TsTestWriteFile(UserPath(), edited));
    ASSERT_EQ(0, watch.Wait(kLivenessMs)) << WatchErr();
    std::vector<std::string> lines = WatchLines();
    ASSERT_EQ(1u, lines.size()) << WatchOut();
    JsonValue v;
    ASSERT_TRUE(JsonParse(lines[0], &v));
    // An edit is reported like an announcement, with the setting's number in wParam and the new
    // value in lParam; edited names the store it was found in.
    EXPECT_EQ(200, v["wParam"].number);
    EXPECT_EQ(4242, v["lParam"].number);
    EXPECT_EQ("per-user", v["edited"].text);
    EXPECT_TRUE(std::regex_match(v["time"].text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d)")))
        << v["time"].text;
}

TEST_F(WatchTest, ItAdminChangesArriveFromTheFile) {
    ToolProcess watch;
    ASSERT_TRUE(StartWatch({"--count", "1"}, &watch)) << WatchErr();
    ASSERT_EQ(0, Run({"--location", "it-admin", "set", "HideTrayIcon", "1"}).code);
    ASSERT_EQ(0, watch.Wait(kLivenessMs)) << WatchErr();
    std::vector<std::string> lines = WatchLines();
    ASSERT_EQ(1u, lines.size()) << WatchOut();
    // The set goes to the it-admin location, yet the line must name the per-user file as the place
    // where the change was seen.
    EXPECT_NE(std::string::npos, lines[0].find("HideTrayIcon (407) = 1  (in the per-user file")) << lines[0];
}
}  // namespace
