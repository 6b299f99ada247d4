/*
 * Runs the tool for the tests and turns bad exit codes or malformed JSON into test failures;
 * UserPath relies on RunJson, and Install must precede tests needing an installation.
 */
#include "tool_fixture.h"

void ToolTest::SetUp() {
    SandboxTest::SetUp();
    ASSERT_FALSE(ToolPath().empty()) << "run the test program with --tool=PATH";
}

JsonValue ToolTest::RunJson(const std::vector<std::string>& args, int expectedCode) {
    std::vector<std::string> withJson = args;
    // The option goes before the command, so paths is run as --json paths.
    withJson.insert(withJson.begin(), "--json");
    ToolResult r = Run(withJson);
    EXPECT_EQ(expectedCode, r.code) << r.out << r.err;
    JsonValue v;
    EXPECT_TRUE(JsonParse(r.out, &v)) << "not JSON: " << r.out;
    EXPECT_EQ(JsonValue::TYPE_OBJECT, v.type) << r.out;
    return v;
}

void ToolTest::Install() {
    ToolResult r = Run({"install", "--bin-dir", BinDir(), "--install-dir", InstallDir()});
    ASSERT_EQ(0, r.code) << r.out << r.err;
}

std::string ToolTest::UserPath() {
    JsonValue v = RunJson({"paths"}, 0);
    return v["user"].text;
}
