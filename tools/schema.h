// The JSON Schema of every setting, made from the catalogue and its value
// rules: the schema of an object keyed by INI key (or registry value name),
// as a program would write the settings it wants, and of each value in the
// form the tool's JSON gives it.
#ifndef TOLVAR_TOOLS_SCHEMA_H
#define TOLVAR_TOOLS_SCHEMA_H

#include "json_out.h"

TsJson TsSettingsSchema();

#endif
