// The installation's feature flags and the operating-system family test.
#ifndef TOLVAR_LOCATIONS_FEATURE_SET_H
#define TOLVAR_LOCATIONS_FEATURE_SET_H

#include "TolvarTypes.h"
#include "identity.h"

// Both feature words, read once at construction; a missing key or value
// reads as 0.
class CFeatureSet {
public:
    CFeatureSet();
    ~CFeatureSet();

    // Bit 15 of FeatureSet1: the per-user data folder is the bin folder.
    BOOL IsUserDataInBinFolder() const;
    // Bit 19 of FeatureSet2: the CCXv4 features default to on.
    BOOL IsCcxV4FeaturesOn() const;

private:
    DWORD m_dwFeatureSet1;
    DWORD m_dwFeatureSet2;
};

// The system version record, filled at construction.
class COsVersion {
public:
    COsVersion();

    BOOL IsNtPlatform() const;

private:
    TsOsVersionInfo m_OsVersionInfo;
};

#endif
