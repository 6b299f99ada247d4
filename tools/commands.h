// The commands of the tolvar-settings tool. Each writes its result to out
// (plain text or JSON), its complaints to err, and answers an exit status.
#ifndef TOLVAR_TOOLS_COMMANDS_H
#define TOLVAR_TOOLS_COMMANDS_H

#include <ostream>
#include <string>

#include "TolvarSettings.h"
#include "cli.h"
#include "json_out.h"
#include "setting_view.h"
#include "values.h"

int TsCmdGet(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdSet(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdList(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdPaths(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdVerify(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdStamp(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdInstall(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdWatch(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdReset(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdDescribe(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdWritable(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdDump(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdLoad(const TsCliOptions& o, std::ostream& out, std::ostream& err);
int TsCmdNames(const TsCliOptions& o, std::ostream& out, std::ostream& err);

// Runs the parsed command line (help included).
int TsRunCommand(const TsCliOptions& o, std::ostream& out, std::ostream& err);

// Shared by the commands --------------------------------------------------

// Reports a usage error (exit status 2).
int TsUsageError(const TsCliOptions& o, const std::string& message, std::ostream& out, std::ostream& err);
// Reports a failure that is not a library result (exit status 1).
int TsFailure(const TsCliOptions& o, const std::string& message, std::ostream& out, std::ostream& err);
// Reports a library result code for a setting (exit status 1).
// reason: as TsResultMeaning takes it.
int TsSettingError(const TsCliOptions& o, long code, const TsSetting& entry, bool write, std::ostream& out,
                   std::ostream& err, const std::string& reason = std::string());

// The JSON object that describes a setting: id, name, store, section, key, kind.
TsJson TsJsonSetting(const TsSetting& entry);
// What a library result code for a setting means, with the reason when the
// library refused a write for its store's lock.
std::string TsSettingMeaning(long code, const TsSetting& entry, bool write, const std::string& reason = std::string());
// The JSON object of a library error.
TsJson TsJsonError(long code, const TsSetting& entry, bool write, const std::string& reason = std::string());
// Writes one JSON object as a line.
void TsPrintJson(std::ostream& out, const TsJson& value);

// Empty when an installation is recorded in the registry (an absolute bin
// and installation folder); else what is wrong with it, where the tool
// looked, and that `install` records one.
std::string TsInstallationProblem();
// Says so on err (in both output forms, so JSON on out stays one object).
void TsWarnWithoutInstallation(std::ostream& err);

// One value read through the library.
struct TsReadValue {
    long code = 0;
    std::string text;  // the value as the tool prints it
    TsJson json;       // the value as JSON (TsValueJson's form)
};
// length: bytes of a binary value, 0 for "as many as its stored text holds".
TsReadValue TsReadSetting(CTolvarSettings& settings, const TsSetting& entry, unsigned long length);

IT_SETTING_LOC TsLocation(const TsCliOptions& o);

// Writes one checked value through the library; its result code.
long TsWriteSetting(CTolvarSettings& settings, const TsSetting& entry, const TsValue& value);

// Reads a value exactly as stored, a binary value with the length its stored
// text has, so that writing it back gives the same store.
long TsReadExact(CTolvarSettings& settings, const TsSetting& entry, TsValue* value);

// Where a read of the setting would take its value from now, as the library
// tells it without reading: kind "store" (the file holds a valid value),
// "registry" (a system setting: the key and value name), "master" (a read
// copies the master file), "built-in" (a read writes the default) or
// "missing"; where is the file or registry value.
struct TsOrigin {
    std::string kind;
    std::string where;
};
TsOrigin TsOriginOf(CTolvarSettings& settings, const TsSetting& entry);

// The file of the settings object that holds the setting; empty for the
// system settings.
std::string TsStoreFile(const CTolvarSettings& settings, const TsSetting& entry);

// Whether this user may write the setting now (the library decides, without
// writing); false and the reason when not.
bool TsWritable(CTolvarSettings& settings, const TsSetting& entry, std::string* reason);

// The checksum test is protected in the library's class; the tool is the kind
// of derived program it is protected for.
class TsChecksumCheck : public CUserSettings {
public:
    bool Passes(const char* path) { return IsFileCorrupted(path) == 0; }
    bool Exists(const char* path) { return FileExists(path, FALSE) != 0; }
};

// CUserSettings takes no lock of its own, the tool reads a few store files
// itself, and a batch of changes must not be seen half done: the tool holds
// the library's own settings lock holder (CSettingsLock), so its holds and
// the library's are counted in one place.

#endif
