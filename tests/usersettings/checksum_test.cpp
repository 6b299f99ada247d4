// The checksum record: byte sums, stamping and verification.
#include <string>
#include <vector>

#include "TolvarSettings.h"
#include "support/sandbox.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Makes three inherited members callable from the tests. SetChecksum is not listed because it can
// be called on the object without this.
class ChecksumProbe : public CUserSettings {
public:
    using CUserSettings::CalculateBufferChecksum;
    using CUserSettings::GetFileChecksum;
    using CUserSettings::IsFileCorrupted;
};

// Signed byte sum written out independently of the library.
DWORD ReferenceSum(const std::string& bytes) {
    long long sum = 0;
    // Bytes above 127 count as negative: 0xE9 is 233 - 256 = -23. The conversion to DWORD then
    // wraps a negative total modulo 2^32.
    for (unsigned char c : bytes) sum += c > 127 ? static_cast<long long>(c) - 256 : c;
    return static_cast<DWORD>(sum);
}

class ChecksumTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // Only the name is set here; the file does not exist until a test writes or stamps it.
        m_strFile = Path("Settings.ini");
    }

    std::string m_strFile;
    ChecksumProbe m_stProbe;
};

TEST_F(ChecksumTest, BufferSumTakesBytesAsSigned) {
    struct Case {
        const char* what;
        std::string bytes;
        int count;  // -2: the whole text
        DWORD sum;
    };
    // 97 + 98 + 99 = 294, and 97 - 23 = 74. Two 0xFF bytes are -1 each, and -2 as a DWORD is
    // 0xFFFFFFFE. A count of zero or less sums nothing, and a count of 2 stops after "ab" at 195.
    const std::vector<Case> cases = {
        {"abc", "abc", -2, 294u},
        {"a then 0xE9", "a\xE9", -2, 74u},
        {"two 0xFF wrap below zero", "\xFF\xFF", -2, 0xFFFFFFFEu},
        {"count 0", "abc", 0, 0u},
        {"negative count", "abc", -1, 0u},
        {"count shorter than text", "abc", 2, 195u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The marker is -2 because -1 is itself a tested count.
        int count = c.count == -2 ? static_cast<int>(c.bytes.size()) : c.count;
        EXPECT_EQ(c.sum, m_stProbe.CalculateBufferChecksum(c.bytes.data(), count));
    }
}

// The stamp is the file's sum with an empty record, here 1497. Writing its digits raises the
// file's sum by 49 + 52 + 57 + 55 = 213 to 1710. Verification therefore has to allow for the
// digits: 1710 - 213 = 1497, which matches the record.
TEST_F(ChecksumTest, WorkedExampleStampsAndVerifies) {
    ASSERT_TRUE(TsTestWriteFile(m_strFile, "[ChkSum]\r\nChksum=\r\n"));
    EXPECT_EQ(1497u, m_stProbe.GetFileChecksum(m_strFile.c_str()));

    EXPECT_TRUE(m_stProbe.SetChecksum(m_strFile.c_str()));
    EXPECT_EQ("[ChkSum]\r\nChksum=1497\r\n", TsTestReadFile(m_strFile));
    EXPECT_EQ(1710u, m_stProbe.GetFileChecksum(m_strFile.c_str()));
    EXPECT_EQ(213u, m_stProbe.CalculateBufferChecksum("1497", 4));
    EXPECT_EQ(0u, m_stProbe.IsFileCorrupted(m_strFile.c_str()));
}

// The new file holds just the empty record before the stamp, hence the same 1497 as in the worked
// example.
TEST_F(ChecksumTest, StampingAMissingFileCreatesTheRecord) {
    EXPECT_TRUE(m_stProbe.SetChecksum(m_strFile.c_str()));
    EXPECT_EQ("[ChkSum]\r\nChksum=1497\r\n", TsTestReadFile(m_strFile));
    EXPECT_EQ(0u, m_stProbe.IsFileCorrupted(m_strFile.c_str()));
}

// The same master bytes give the same stamp on every target.
TEST_F(ChecksumTest, FixedMasterGetsTheSameStampEverywhere) {
    ASSERT_TRUE(TsTestWriteFile(m_strFile, "[KDA]\r\nHideTrayIcon=0\r\nInterval=30\r\n"));
    EXPECT_TRUE(m_stProbe.SetChecksum(m_strFile.c_str()));
    // The text before the record sums to 2754, and the empty record adds 1497, giving 4251. The
    // digits of 4251 add 204, so the finished file sums to 4455.
    EXPECT_EQ("[KDA]\r\nHideTrayIcon=0\r\nInterval=30\r\n[ChkSum]\r\nChksum=4251\r\n", TsTestReadFile(m_strFile));
    EXPECT_EQ(4455u, m_stProbe.GetFileChecksum(m_strFile.c_str()));
    EXPECT_EQ(0u, m_stProbe.IsFileCorrupted(m_strFile.c_str()));
}

TEST_F(ChecksumTest, FileSumCoversEveryBlock) {
    // The sizes lie around multiples of 1024, where a reader working in blocks could lose or
    // repeat the last part.
    for (size_t size : {size_t(1), size_t(1023), size_t(1024), size_t(1025), size_t(2048), size_t(3000)}) {
        SCOPED_TRACE(size);
        std::string bytes;
        // 37 is odd, so the pattern runs through all 256 byte values before it repeats. A stretch
        // of 1024 bytes sums to 4 * -128 = -512, so one left out or counted twice shows in the
        // result.
        for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 37 + 11) & 0xFF);
        ASSERT_TRUE(TsTestWriteFile(m_strFile, bytes));
        EXPECT_EQ(ReferenceSum(bytes), m_stProbe.GetFileChecksum(m_strFile.c_str()));
    }
}

TEST_F(ChecksumTest, NegativeSumIsStampedWithAMinusSignAndVerifies) {
    // 0xF0 counts as -16, so 300 of them give -4800. The other bytes, with the empty record, add
    // 2549, and the total is -2251.
    ASSERT_TRUE(TsTestWriteFile(m_strFile, "[Data]\r\nBlob=" + std::string(300, '\xF0') + "\r\n"));
    EXPECT_TRUE(m_stProbe.SetChecksum(m_strFile.c_str()));
    std::string stamped = TsTestReadFile(m_strFile);
    size_t at = stamped.find("Chksum=");
    ASSERT_NE(std::string::npos, at);
    // "Chksum=" has seven characters, so this is the first character of the stored number.
    EXPECT_EQ('-', stamped[at + 7]);
    EXPECT_EQ(0u, m_stProbe.IsFileCorrupted(m_strFile.c_str()));
}

// The digits of the first stamp must not enter the second sum; otherwise a record of 1497 would
// become 1710 on the next call.
TEST_F(ChecksumTest, StampingTwiceStoresTheSameNumber) {
    ASSERT_TRUE(TsTestWriteFile(m_strFile, "[General]\r\nName=Value\r\n"));
    m_stProbe.SetChecksum(m_strFile.c_str());
    std::string once = TsTestReadFile(m_strFile);
    m_stProbe.SetChecksum(m_strFile.c_str());
    EXPECT_EQ(once, TsTestReadFile(m_strFile));
}

// The sum finds a changed total, not each change: edits that leave the total as it was still pass,
// and the table records this as expected behaviour.
TEST_F(ChecksumTest, EditsAfterStampingAreFound) {
    ASSERT_TRUE(TsTestWriteFile(m_strFile, "[General]\r\nName=Value\r\n"));
    m_stProbe.SetChecksum(m_strFile.c_str());
    const std::string stamped = TsTestReadFile(m_strFile);
    const size_t digits = stamped.find("Chksum=") + 7;
    ASSERT_LT(digits, stamped.size());

    struct Case {
        const char* what;
        std::string content;
        DWORD corrupted;
    };
    std::string leadingZero = stamped;
    // The extra zero adds 48 to the file's sum while the number in the record keeps its value.
    leadingZero.insert(digits, "0");
    std::string letterCase = stamped;
    letterCase[letterCase.find("Value")] = 'v';
    std::string reordered = stamped;
    std::swap(reordered[reordered.find("Name")], reordered[reordered.find("Name") + 1]);
    std::string sumKept = stamped;  // one byte up, another down
    size_t v = sumKept.find("Value");
    // V to W adds 1 and a to ` takes 1 away, so the total stays.
    sumKept[v] = 'W';
    sumKept[v + 1] = '`';
    const std::vector<Case> cases = {
        {"unchanged", stamped, 0},
        {"leading zero edited in", leadingZero, 1},
        {"letter case in another section", letterCase, 1},
        {"bytes reordered", reordered, 0},
        {"two changes keeping the sum", sumKept, 0},
        {"byte appended", stamped + ";", 1},
        {"no record at all", "[General]\r\nName=Value\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TsTestWriteFile(m_strFile, c.content));
        EXPECT_EQ(c.corrupted, m_stProbe.IsFileCorrupted(m_strFile.c_str()));
    }
}

TEST_F(ChecksumTest, EmptyMissingAndFolderAreCorrupted) {
    ASSERT_TRUE(TsTestWriteFile(m_strFile, ""));
    // A sum of 0 is also the answer for a missing file and a folder, so it does not tell these
    // cases apart; IsFileCorrupted reports 1 for all three.
    EXPECT_EQ(0u, m_stProbe.GetFileChecksum(m_strFile.c_str()));
    EXPECT_EQ(1u, m_stProbe.IsFileCorrupted(m_strFile.c_str()));

    std::string missing = Path("missing.ini");
    EXPECT_EQ(0u, m_stProbe.GetFileChecksum(missing.c_str()));
    EXPECT_EQ(1u, m_stProbe.IsFileCorrupted(missing.c_str()));
    // Checking must not create the file, unlike SetChecksum, which does.
    EXPECT_FALSE(TsTestFileExists(missing));

    std::string folder = Path("folder");
    ASSERT_TRUE(TsTestMakeDirs(folder));
    EXPECT_EQ(0u, m_stProbe.GetFileChecksum(folder.c_str()));
    EXPECT_EQ(1u, m_stProbe.IsFileCorrupted(folder.c_str()));

    // A file whose bytes happen to sum to 48 passes without a record.
    ASSERT_TRUE(TsTestWriteFile(m_strFile, "0"));
    EXPECT_EQ(0u, m_stProbe.IsFileCorrupted(m_strFile.c_str()));
}

#if defined(_WIN32)
// While another handle has the file open for writing, the sum is 0 and the file counts as
// corrupted. This passes once the handle is closed.
TEST_F(ChecksumTest, FileHeldForWritingHasNoSum) {
    ASSERT_TRUE(TsTestWriteFile(m_strFile, "[ChkSum]\r\nChksum=\r\n"));
    m_stProbe.SetChecksum(m_strFile.c_str());
    // This handle shares both reading and writing, so it is the checksum's own way of opening the
    // file that is refused.
    HANDLE writer = CreateFileA(m_strFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    EXPECT_EQ(0u, m_stProbe.GetFileChecksum(m_strFile.c_str()));
    EXPECT_EQ(1u, m_stProbe.IsFileCorrupted(m_strFile.c_str()));
    CloseHandle(writer);
    EXPECT_EQ(0u, m_stProbe.IsFileCorrupted(m_strFile.c_str()));
}
#endif

}  // namespace
