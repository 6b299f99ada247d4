// The checksum record of a settings file: section "ChkSum", key "Chksum", the
// signed byte sum of the whole file taken while the value was still empty.
#include <cstdio>
#include <string>

#include "TolvarSettings.h"
#include "checksum_stamp.h"
#include "files.h"
#include "profile.h"

namespace {
const char kChecksumSection[] = "ChkSum";
const char kChecksumKey[] = "Chksum";
const DWORD kBlockSize = 1024;

DWORD SumOfBytes(const char* pBuffer, size_t nCount) {
    // Unsigned arithmetic gives the 32-bit wrap-around without overflow; the
    // bytes themselves count as signed 8-bit values.
    DWORD sum = 0;
    for (size_t i = 0; i < nCount; ++i) {
        signed char value = static_cast<signed char>(pBuffer[i]);
        sum += static_cast<DWORD>(static_cast<int>(value));
    }
    return sum;
}

DWORD SumOfFile(const char* szFilePath) {
    TsFileHandle file = TsOpenRead(szFilePath);
    if (!file) return 0;
    char block[kBlockSize];
    DWORD sum = 0;
    for (;;) {
        DWORD read = 0;
        // A failed read keeps the sum of the blocks before it.
        if (!TsReadFile(file, block, kBlockSize, &read)) break;
        sum += SumOfBytes(block, read);
        if (read != kBlockSize) break;
    }
    TsCloseFile(file);
    return sum;
}
}  // namespace

DWORD CUserSettings::CalculateBufferChecksum(const char* pBuffer, int nCount) {
    if (!pBuffer || nCount <= 0) return 0;
    return SumOfBytes(pBuffer, static_cast<size_t>(nCount));
}

DWORD CUserSettings::GetFileChecksum(const char* szFilePath) { return SumOfFile(szFilePath); }

void TsStampChecksum(CProfileBatch* batch, const char* szFilePath) {
    batch->WriteString(kChecksumSection, kChecksumKey, "");
    // Summed as the file will hold them; where the batch keeps no copy the
    // write above already went to the file.
    std::string pending;
    DWORD sum = batch->PendingBytes(&pending) ? SumOfBytes(pending.data(), pending.size()) : SumOfFile(szFilePath);
    char rendering[16];
    std::snprintf(rendering, sizeof rendering, "%d", static_cast<int>(static_cast<int32_t>(sum)));
    batch->WriteString(kChecksumSection, kChecksumKey, rendering);
}

// One atomic replace on POSIX: a crash never leaves the empty value behind.
BOOL CUserSettings::SetChecksum(const char* szFilePath) {
    CProfileBatch batch(szFilePath);
    TsStampChecksum(&batch, szFilePath);
    batch.Commit();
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
