// The checksum stamp of a settings file, made inside a batch of profile
// writes so that a file rebuilt from defaults is written once, stamp included.
#ifndef TOLVAR_USERSETTINGS_CHECKSUM_STAMP_H
#define TOLVAR_USERSETTINGS_CHECKSUM_STAMP_H

#include "profile.h"

// Writes the empty checksum value, sums the file's bytes as they then stand
// and writes the sum: the same bytes as CUserSettings::SetChecksum gives.
// Results of the writes are not examined, as there.
void TsStampChecksum(CProfileBatch* batch, const char* szFilePath);

#endif
