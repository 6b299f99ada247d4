// The test program's entry: takes --tool=PATH (the program under test) off
// the command line, then runs a child entry point or the tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/process.h"
#include "tool_runner.h"

int main(int argc, char** argv) {
    static const char kTool[] = "--tool=";
    static const char kChild[] = "--ts-child=";
    std::vector<char*> kept;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], kTool, sizeof kTool - 1) == 0) {
            SetToolPath(argv[i] + sizeof kTool - 1);
        } else {
            kept.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(kept.size());
    kept.push_back(nullptr);
    if (count >= 2 && std::strncmp(kept[1], kChild, sizeof kChild - 1) == 0) {
        std::vector<std::string> args(kept.begin() + 2, kept.begin() + count);
        return TsRunChild(kept[1] + sizeof kChild - 1, args);
    }
    ::testing::InitGoogleTest(&count, kept.data());
    return RUN_ALL_TESTS();
}
