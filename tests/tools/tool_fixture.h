// A sandbox with the tool at hand: runs it, parses its JSON, installs a
// sandbox installation.
#ifndef TOLVAR_TESTS_TOOLS_TOOL_FIXTURE_H
#define TOLVAR_TESTS_TOOLS_TOOL_FIXTURE_H

#include <string>
#include <vector>

#include "json_view.h"
#include "support/sandbox.h"
#include "tool_runner.h"

class ToolTest : public SandboxTest {
protected:
    void SetUp() override;

    ToolResult Run(const std::vector<std::string>& args) { return RunTool(args, m_strRoot); }
    // Runs with --json, expects valid JSON on stdout and returns it.
    JsonValue RunJson(const std::vector<std::string>& args, int expectedCode);

    // Records an installation under the sandbox and returns nothing on failure
    // (the test has already failed then).
    void Install();
    std::string BinDir() const { return Path("prog" TS_PATH_SEP_STR "bin"); }
    std::string InstallDir() const { return Path("prog") + TS_PATH_SEP_STR; }
    std::string MasterPath() const { return BinDir() + TS_PATH_SEP_STR + "Settings.ini"; }
    // The per-user file as the tool's paths command reports it.
    std::string UserPath();
};

#endif
