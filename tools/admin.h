// Shared by the administrator's commands (reset, describe, writable, dump,
// load): a setting's default, and a batch of changes written all or nothing.
//
// A batch runs under one hold of the suite's lock, which every library call
// on this thread takes again, so no other program of the suite sees it half
// done.
#ifndef TOLVAR_TOOLS_ADMIN_H
#define TOLVAR_TOOLS_ADMIN_H

#include <ostream>
#include <string>
#include <vector>

#include "TolvarSettings.h"
#include "cli.h"
#include "setting_view.h"
#include "values.h"

// "HideTrayIcon (407)".
std::string TsDescribed(const TsSetting& e);
// The setting by name, or a usage error reported (*status set) and null.
const TsSetting* TsResolveOrReport(const TsCliOptions& o, const std::string& name, std::ostream& out, std::ostream& err,
                                   int* status);
// The settings of one store, in catalogue order.
std::vector<const TsSetting*> TsEntriesOf(int store);

// A default a setting can be given back.
struct TsDefault {
    bool known = false;
    TsValue value;
    std::string from;  // "master file" or "built-in"
    std::string note;  // why the master file was not used, when it was not
};
// The built-in default of a per-user or IT-policy setting.
bool TsBuiltInDefault(const TsSetting& e, TsValue* value);
// True for the one default that follows the machine (a feature flag).
bool TsDefaultFollowsMachine(const TsSetting& e);
// A per-user setting's value in a sound master file, else its built-in default.
TsDefault TsDefaultOf(CTolvarSettings& settings, const TsSetting& e);

// One checked value of a batch.
struct TsChange {
    const TsSetting* entry = nullptr;
    TsValue value;
    std::string from;  // reset: where the value came from
    bool changed = false;
};

struct TsBatchFailure {
    const TsSetting* entry = nullptr;  // the write that failed
    long code = 0;
    std::vector<std::string> restored;
    std::vector<std::string> notRestored;
};

// Writes every change whose value differs from the store's in one load of
// the library, each store in one replace of its file. When a store cannot be
// written, the library sets the stores it already wrote back to the bytes
// they held. The caller holds the settings lock.
bool TsApplyBatch(CTolvarSettings& settings, std::vector<TsChange>* changes, TsBatchFailure* failure);
// What failed, what was set back and what could not be; exit status 1.
int TsReportBatchFailure(const TsCliOptions& o, const std::string& what, const TsBatchFailure& f, std::ostream& out,
                         std::ostream& err);
// Prints the changes of a successful batch.
void TsReportBatch(const TsCliOptions& o, const char* verb, const std::vector<TsChange>& changes, std::ostream& out);

#endif
