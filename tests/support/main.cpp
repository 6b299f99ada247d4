/*
 * Starts the registered child named after --ts-child= before GoogleTest sees the command line;
 * without that prefix it runs the tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/process.h"

int main(int argc, char** argv) {
    static const char kChild[] = "--ts-child=";
    if (argc >= 2 && std::strncmp(argv[1], kChild, sizeof kChild - 1) == 0) {
        std::vector<std::string> args(argv + 2, argv + argc);
        return TsRunChild(argv[1] + sizeof kChild - 1, args);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
