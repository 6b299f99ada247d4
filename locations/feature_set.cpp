/*
 * Takes two flag words from the registry and the platform's version record when the objects are
 * built. The queries test only those copies, so a later change is seen only by a newly built
 * object.
 */
#include "locations/feature_set.h"

#include <string.h>

#include "locations/system_settings.h"
#include "registry.h"

CFeatureSet::CFeatureSet() : m_dwFeatureSet1(0), m_dwFeatureSet2(0) {
    CRegistryEx reg;
    reg.OpenOnly(HKEY_LOCAL_MACHINE, TS_KEY_GUI_CONFIGURATION, KEY_ALL_ACCESS);
    m_dwFeatureSet1 = static_cast<DWORD>(reg.GetDWord("FeatureSet1", 0));
    m_dwFeatureSet2 = static_cast<DWORD>(reg.GetDWord("FeatureSet2", 0));
    reg.Close();
}

CFeatureSet::~CFeatureSet() {}

// Shifting before masking gives exactly 1 or 0: a word of 0x00008000 gives 1, 0x00007FFF gives 0.
BOOL CFeatureSet::IsUserDataInBinFolder() const { return static_cast<BOOL>((m_dwFeatureSet1 >> 15) & 1u); }

BOOL CFeatureSet::IsCcxV4FeaturesOn() const { return static_cast<BOOL>((m_dwFeatureSet2 >> 19) & 1u); }

COsVersion::COsVersion() {
    memset(&m_OsVersionInfo, 0, sizeof m_OsVersionInfo);
    m_OsVersionInfo.dwOSVersionInfoSize = static_cast<DWORD>(sizeof m_OsVersionInfo);
    // A failed query leaves the record zero apart from its size, which
    // reads as "not NT".
    if (!TsGetVersionEx(&m_OsVersionInfo)) {
        // A failed query may have filled part of the record, so all of it is cleared again.
        memset(&m_OsVersionInfo, 0, sizeof m_OsVersionInfo);
        m_OsVersionInfo.dwOSVersionInfoSize = static_cast<DWORD>(sizeof m_OsVersionInfo);
    }
}

BOOL COsVersion::IsNtPlatform() const { return m_OsVersionInfo.dwPlatformId == TS_VER_PLATFORM_NT ? TRUE : FALSE; }
