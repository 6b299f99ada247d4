// The checksum record of a settings file: section "ChkSum", key "Chksum", the
// signed byte sum of the whole file taken while the value was still empty.
#include <cstdio>

#include "TolvarSettings.h"
#include "files.h"
#include "profile.h"

namespace {
const char kChecksumSection[] = "ChkSum";
const char kChecksumKey[] = "Chksum";
const DWORD kBlockSize = 1024;
}  // namespace

DWORD CUserSettings::CalculateBufferChecksum(const char* pBuffer, int nCount) {
    if (!pBuffer || nCount <= 0) return 0;
    // Unsigned arithmetic gives the 32-bit wrap-around without overflow; the
    // bytes themselves count as signed 8-bit values.
    DWORD sum = 0;
    for (int i = 0; i < nCount; ++i) {
        signed char value = static_cast<signed char>(pBuffer[i]);
        sum += static_cast<DWORD>(static_cast<int>(value));
    }
    return sum;
}

DWORD CUserSettings::GetFileChecksum(const char* szFilePath) {
    TsFileHandle file = TsOpenRead(szFilePath);
    if (!file) return 0;
    char block[kBlockSize];
    DWORD sum = 0;
    for (;;) {
        DWORD read = 0;
        // A failed read keeps the sum of the blocks before it.
        if (!TsReadFile(file, block, kBlockSize, &read)) break;
        sum += CalculateBufferChecksum(block, static_cast<int>(read));
        if (read != kBlockSize) break;
    }
    TsCloseFile(file);
    return sum;
}

BOOL CUserSettings::SetChecksum(const char* szFilePath) {
    TsWritePrivateProfileString(kChecksumSection, kChecksumKey, "", szFilePath);
    DWORD sum = GetFileChecksum(szFilePath);
    char rendering[16];
    std::snprintf(rendering, sizeof rendering, "%d", static_cast<int>(static_cast<int32_t>(sum)));
    TsWritePrivateProfileString(kChecksumSection, kChecksumKey, rendering, szFilePath);
    return TRUE;
}

DWORD CUserSettings::IsFileCorrupted(const char* szFilePath) {
    DWORD stored = TsGetPrivateProfileInt(kChecksumSection, kChecksumKey, 0, szFilePath);
    char rendering[16];
    int length = std::snprintf(rendering, sizeof rendering, "%d", static_cast<int>(static_cast<int32_t>(stored)));
    DWORD fileSum = GetFileChecksum(szFilePath);
    DWORD digitSum = CalculateBufferChecksum(rendering, length);
    return stored == fileSum - digitSum ? 0 : 1;
}
