// Windows-only behaviour of the files backend: folder names in a double-byte
// code page, made through Windows itself. Run in code page 932 (under Wine:
// LC_ALL=ja_JP.UTF-8, the *_cp932 CTest entries); in any other code page the
// test says so and is skipped.
#include <windows.h>

#include <string>
#include <vector>

#include "files.h"
#include "support/sandbox.h"

namespace {

// 0x95 0x5C: a character of code page 932 whose trail byte is the backslash.
const std::string kDoubleByte = "\x95\x5C";

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class DoubleByteFolderTest : public SandboxTest {};

TEST_F(DoubleByteFolderTest, ATrailByteBackslashStaysInsideTheFolderName) {
    if (GetACP() != 932) GTEST_SKIP() << "code page " << GetACP() << ", not 932";
    ASSERT_TRUE(IsDBCSLeadByte(0x95));

    // The bare call first: whether this Windows (or Wine) can make such a
    // name at all; the walk cannot do better than the system.
    const std::string bare = Path(kDoubleByte + "bare");
    const BOOL bareMade = CreateDirectoryA(bare.c_str(), nullptr);
    const DWORD bareError = bareMade ? 0 : GetLastError();
    RecordProperty("bare_create_directory_error", std::to_string(bareError));
    ASSERT_TRUE(bareMade) << "this system cannot make such a name: CreateDirectoryA error " << bareError;

    // The walk makes the levels one by one, so the split decides what is
    // made: split at the trail byte, it would make a folder named by the lead
    // byte alone and then one named "x".
    const std::string folder = Path(kDoubleByte + "x");
    std::string level;
    EXPECT_TRUE(TsCreateFolderTree((folder + "\\sub\\deeper").c_str(), &level)) << "failed at " << level;
    EXPECT_TRUE(IsFolder(folder + "\\sub"));
    EXPECT_TRUE(IsFolder(folder + "\\sub\\deeper"));
    EXPECT_FALSE(TsFindFirst(Path("\x95").c_str(), nullptr));
    EXPECT_FALSE(TsFindFirst(Path("x").c_str(), nullptr));
    EXPECT_EQ((std::vector<std::string>{kDoubleByte + "bare", kDoubleByte + "x"}), TsTestFolderEntries(m_strRoot));
}

}  // namespace
