// The throwaway-user support the shared-machine tests stand on: a user that
// really is another uid, whose processes end and whose account is gone after.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/sandbox.h"
#include "support/unix_users.h"

class UnixUsersTest : public SandboxTest {};

TEST_F(UnixUsersTest, RunsAsAnotherUserAndRemovesItWithItsProcesses) {
    TS_TEST_REQUIRE_ROOT();
    std::string name;
    uid_t uid = 0;
    {
        TsTestUser user;
        std::string why;
        ASSERT_TRUE(user.Create(&why)) << why;
        name = user.Name();
        uid = user.Uid();
        ASSERT_NE(uid, 0u);
        const std::string home = Path("home-" + name);
        ASSERT_TRUE(user.MakeFolder(home, 0700));
        struct stat st;
        ASSERT_EQ(stat(home.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        TsTestRunResult ids = TsTestRunAs(&user, {"sh", "-c", "id -u; id -G; echo \"$HOME\"; touch \"$HOME/made\""},
                                          user.Environment(home), m_strRoot);
        ASSERT_EQ(ids.code, 0) << ids.err;
        EXPECT_EQ(ids.out, std::to_string(uid) + "\n" + std::to_string(user.Gid()) + "\n" + home + "\n");
        ASSERT_EQ(stat((home + "/made").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid);

        // Root's own files stay out of the user's reach.
        ASSERT_TRUE(TsTestWriteFile(Path("root-only"), "secret"));
        ASSERT_EQ(chmod(Path("root-only").c_str(), 0600), 0);
        TsTestRunResult denied = TsTestRunAs(&user, {"cat", Path("root-only")}, user.Environment(home), m_strRoot);
        EXPECT_NE(denied.code, 0);
        EXPECT_EQ(denied.out, "");

        // A process still running when the user goes is ended with it.
        TsTestUserProcess sleeper;
        ASSERT_TRUE(sleeper.Start(&user, {"sleep", "600"}, user.Environment(home)));
        EXPECT_TRUE(sleeper.Running());
    }
    EXPECT_EQ(getpwnam(name.c_str()), nullptr);
    EXPECT_EQ(getpwuid(uid), nullptr);
}

TEST_F(UnixUsersTest, RootRunsWithTheEnvironmentItIsGiven) {
    TsTestRunResult run = TsTestRunAs(nullptr, {"sh", "-c", "echo \"$TOLVAR_ROOT|$ONLY\""},
                                      TsTestEnvSet({"TOLVAR_ROOT=/x", "ONLY=1"}, "ONLY", "2"), m_strRoot);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "/x|2\n");
}
