// The one splitter of paths and account names, in code page 932, where the
// trail byte of 表 (95 5C) is the backslash.
#include "pathsep.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "identity.h"
#include "support/lead_bytes.h"

namespace {

const std::string kHyo = "\x95\x5C";  // 表

// Each row under the rules of code page 932 (injected, so it runs on any
// machine) and, where the system's own code page is a double-byte one (the
// *_cp932 runs under Wine), under the system's rules as well.
void ForEachCodePageRule(const std::function<void()>& check) {
    {
        SCOPED_TRACE("code page 932 rules");
        LeadBytesOf rules(932);
        check();
    }
    if (TsIsLeadByte(0x95)) {
        SCOPED_TRACE("the system's code page");
        check();
    }
}

TEST(DoubleByteTextTest, AccountNamesSplitAtTheirOneBackslash) {
    struct Case {
        std::string sam;
        bool ok;
        std::string domain, name;
    };
    const std::vector<Case> cases = {
        {"VM\\" + kHyo, true, "VM", kHyo},
        {kHyo + "\\user", true, kHyo, "user"},
        {"VM\\a" + kHyo + "b", true, "VM", "a" + kHyo + "b"},
        {"VM\\a\\b", false, "", ""},
        {"VM\\" + kHyo + "\\", false, "", ""},
        {"VM\\", false, "", ""},
        {"\\user", false, "", ""},
        {kHyo, false, "", ""},
    };
    ForEachCodePageRule([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sam);
            std::string domain, name;
            EXPECT_EQ(c.ok, TsSplitAccountName(c.sam, &domain, &name));
            EXPECT_EQ(c.domain, domain);
            EXPECT_EQ(c.name, name);
        }
    });
    // Read by single-byte rules the trail byte is a second backslash.
    LeadBytesOf singleByte(1252);
    EXPECT_FALSE(TsSplitAccountName("VM\\" + kHyo, nullptr, nullptr));
}

TEST(DoubleByteTextTest, FoldersJoinAndTrimAtRealSeparatorsOnly) {
    ForEachCodePageRule([&] {
        EXPECT_EQ("C:\\" + kHyo + "\\AutoImport", TsJoinPath("C:\\" + kHyo, "AutoImport", '\\'));
        EXPECT_EQ("C:\\" + kHyo + "\\AutoImport", TsJoinPath("C:\\" + kHyo + "\\", "AutoImport", '\\'));
        EXPECT_EQ("\\x", TsJoinPath("", "x", '\\'));
        EXPECT_FALSE(TsEndsWithSeparator("C:\\P1\\" + kHyo, "\\"));
        EXPECT_TRUE(TsEndsWithSeparator("C:\\P1\\" + kHyo + "\\", "\\/"));
        EXPECT_TRUE(TsEndsWithSeparator("C:\\P1/", "\\/"));
        EXPECT_EQ("C:\\P1\\" + kHyo, TsTrimSeparators("C:\\P1\\" + kHyo, "\\"));
        EXPECT_EQ("C:\\P1\\" + kHyo, TsTrimSeparators("C:\\P1\\" + kHyo + "\\\\", "\\"));
        EXPECT_EQ("\\", TsTrimSeparators("\\\\", "\\"));
        EXPECT_EQ(2u, TsFindLastSeparator("C:\\" + kHyo, "\\"));
        EXPECT_EQ(std::string::npos, TsFindSeparator(kHyo + "x", "\\"));
        EXPECT_EQ((std::vector<std::string>{"C:", kHyo, "P" + kHyo}),
                  TsSplitPath("C:\\" + kHyo + "\\\\P" + kHyo + "\\", "\\"));
    });
}

}  // namespace
