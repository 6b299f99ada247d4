// Command-line parsing of the tolvar-settings tool: pure functions of the
// argument list, no I/O, so every rule can be unit tested.
#ifndef TOLVAR_TOOLS_CLI_H
#define TOLVAR_TOOLS_CLI_H

#include <stddef.h>

#include <ostream>
#include <string>
#include <vector>

// Exit statuses of the tool.
enum TsExitCode { TS_EXIT_OK = 0, TS_EXIT_SETTINGS_ERROR = 1, TS_EXIT_USAGE = 2 };

struct TsCliOptions {
    std::string command;                  // empty when only --help was given
    std::vector<std::string> positional;  // operands after the command
    bool json = false;
    bool help = false;
    bool itAdmin = false;  // --location it-admin
    bool version = false;  // --version
    // list, names, dump, reset --all
    std::string store;  // empty: every store (dump: the per-user store)
    // names: flag, number, text or binary; empty: every kind
    std::string kind;
    // reset
    bool all = false;
    // watch
    unsigned long count = 0;  // 0: until interrupted
    // get (binary values)
    unsigned long length = 0;  // 0: not given
    // get: also say where the value comes from
    bool showOrigin = false;
    // paths: a named user ("DOMAIN\\NAME"), empty for the caller
    std::string user;
    // install
    std::string binDir;
    std::string installDir;
    bool hasFeatureSet1 = false;
    unsigned long featureSet1 = 0;
    bool hasFeatureSet2 = false;
    unsigned long featureSet2 = 0;
};

struct TsCliResult {
    bool ok = false;
    std::string error;  // a one-line usage message when !ok
    TsCliOptions options;
};

// Parses argv[1..]: the command, its operands and the options, which may
// stand anywhere; "--" ends the options. The operand count and the options
// each command accepts are checked here (unless --help was asked).
TsCliResult TsParseCommandLine(const std::vector<std::string>& args);

// One command of the tool: what the parser checks, what the help says, and
// what runs it. The one table of them is in cli.cpp.
struct TsCommand {
    const char* name;
    size_t operands;
    std::vector<std::string> options;  // command options, beside the global ones
    bool usesStores;                   // checked for trust and the lock before it runs
    int (*run)(const TsCliOptions& o, std::ostream& out, std::ostream& err);
    const char* synopsis;
    const char* details;
};

// The command of that name, or null.
const TsCommand* TsFindCommand(const std::string& name);

// The commands the tool knows, in the order the help lists them.
const std::vector<std::string>& TsCommandNames();

// Help text of the tool (command empty) or of one command; empty for an
// unknown command.
std::string TsHelpText(const std::string& command);

#endif
