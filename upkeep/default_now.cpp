// The one default that is decided on the machine, apart from the pure table
// (which the command-line tool compiles in as data).
#include "locations/feature_set.h"
#include "upkeep/default_table.h"

const char* TsDefaultTextNow(const TsDefaultRow& row) {
    if (row.value) return row.value;
    CFeatureSet features;
    return features.IsCcxV4FeaturesOn() ? "1" : "0";
}
