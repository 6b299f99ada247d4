// tolvar-settings: reads and changes the suite's settings from the command
// line, through the settings library.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    TsCliResult parsed = TsParseCommandLine(args);
    if (!parsed.ok) return TsUsageError(parsed.options, parsed.error, std::cout, std::cerr);
    try {
        return TsRunCommand(parsed.options, std::cout, std::cerr);
    } catch (const std::exception& e) {
        return TsFailure(parsed.options, std::string("unexpected failure: ") + e.what(), std::cout, std::cerr);
    }
}
