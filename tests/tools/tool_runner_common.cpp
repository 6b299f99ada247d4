/*
 * Keeps the tool's path for the platform runners and turns one run into a ToolResult: start, wait,
 * then read both capture files back.
 */
#include "support/sandbox.h"
#include "tool_runner.h"

namespace {
std::string& Path() {
    static std::string path;
    return path;
}
}  // namespace

void SetToolPath(const std::string& path) { Path() = path; }
const std::string& ToolPath() { return Path(); }

ToolResult RunTool(const std::vector<std::string>& args, const std::string& captureFolder) {
    const std::string outFile = captureFolder + TS_PATH_SEP_STR + "tool.out";
    const std::string errFile = captureFolder + TS_PATH_SEP_STR + "tool.err";
    ToolResult result;
    ToolProcess process;
    // A failed start returns code -1 with empty texts; capture files of an earlier run are not
    // read.
    if (!process.Start(args, outFile, errFile)) return result;
    result.code = process.Wait(60000);
    result.out = TsTestReadFile(outFile);
    result.err = TsTestReadFile(errFile);
    // Windows programs write CR LF through the C runtime's text mode.
    for (std::string* text : {&result.out, &result.err}) {
        std::string clean;
        for (size_t i = 0; i < text->size(); ++i) {
            // Only a CR directly before LF is dropped: "a\r\nb\r" becomes "a\nb\r".
            if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
            clean += (*text)[i];
        }
        *text = clean;
    }
    return result;
}
