// The commands of the tolvar-settings tool. Each writes its result to out
// (plain text or JSON), its complaints to err, and answers an exit status.
#ifndef TOLVAR_TOOLS_COMMANDS_H
#define TOLVAR_TOOLS_COMMANDS_H

#include <ostream>
#include <string>

#include "cli.h"
#include "settings/catalogue.h"

class CTolvarSettings;

int TsCmdGet(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdSet(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdList(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdPaths(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdVerify(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdStamp(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdInstall(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdWatch(const TsCliOptions& o, std::ostream& out, std::ostream& err);

// Runs the parsed command line (help included).
int TsRunCommand(const TsCliOptions& o, std::ostream& out, std::ostream& err);

// Shared by the commands --------------------------------------------------

// Reports a usage error (exit status 2).
int TsUsageError(const TsCliOptions& o, const std::string& message, std::ostream& out, std::ostream& err);
// Reports a failure that is not a library result (exit status 1).
int TsFailure(const TsCliOptions& o, const std::string& message, std::ostream& out, std::ostream& err);
// Reports a library result code for a setting (exit status 1).
int TsSettingError(const TsCliOptions& o, long code, const TsCatalogueEntry& entry, bool write, std::ostream& out,
                   std::ostream& err);

// The JSON members that describe a setting ("id":..,"name":..,...), no braces.
std::string TsJsonSettingMembers(const TsCatalogueEntry& entry);
// The JSON object of a library error.
std::string TsJsonError(long code, const TsCatalogueEntry& entry, bool write);

// One value read through the library.
struct TsReadValue {
    long code = 0;
    std::string text;  // the value as the tool prints it
    std::string json;  // the value as a JSON literal
};
// length: bytes of a binary value, 0 for "127, trailing zero bytes dropped".
TsReadValue TsReadSetting(CTolvarSettings& settings, const TsCatalogueEntry& entry, unsigned long length);

#endif
