// The INI engine on in-memory text: lookups and edits, byte for byte.
#include "ini_engine.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "support/ini_reference.h"
#include "support/sandbox.h"

namespace {

// Looks up and edits values in INI text held in strings, and converts such text from and to
// UTF-16. TsIniFind gives a view into the text it searched, and TsIniSet changes the string in
// place, so a view must not be used after an edit of the same string. Tables first fix the results
// for chosen inputs. Disagreement then compares both functions with a plain reference reading for
// many name pairs, first on hand-picked stores and then on random ones. TsIniCanWrite decides
// which of those pairs may be edited at all.
class IniEngineTest : public SandboxTest {};

struct FindCase {
    const char* name;
    // A std::string and not a C string, because one of the cases contains a NUL.
    std::string text;
    const char* section;
    const char* key;
    bool found;
    const char* value;
};

TEST_F(IniEngineTest, Lookups) {
    const std::vector<FindCase> cases = {
        {"plain", "[S]\r\nk=v\r\n", "S", "k", true, "v"},
        {"text after the bracket ignored", "[S] ; note\r\nk=v\r\n", "S", "k", true, "v"},
        {"empty section name", "[]\r\nk=v\r\n", "", "k", true, "v"},
        {"key outside every section", "k=v\r\n[S]\r\n", "", "k", false, ""},
        {"key before the section", "k=v\r\n[S]\r\n", "S", "k", false, ""},
        {"indented comment", "[S]\r\n  ; k=v\r\n", "S", "k", false, ""},
        {"hash is no comment", "[S]\r\n#k=v\r\n", "S", "#k", true, "v"},
        {"empty key name", "[S]\r\n=v\r\n", "S", "", true, "v"},
        {"lone CR at the end", "[S]\r\nk=v\r", "S", "k", true, "v"},
        {"'[' after a CR starts a section line", "[T]\rk=t\r  [S]\rk=v", "S", "k", true, "v"},
        {"'[' inside a line starts none", "[T]\r\nx=1 [S]\r\nk=v\r\n", "S", "k", false, ""},
        {"NUL bytes in the text", std::string("[S]\r\na=\0\r\nk=v\r\n", 14), "S", "k", true, "v"},
        {"folding is ASCII only", "[\xC4]\r\nk=v\r\n", "\xE4", "k", false, ""},
        {"stops at the next section", "[S]\r\n[T]\r\nk=v\r\n", "S", "k", false, ""},
        {"bracket line inside a value", "[S]\r\nk=[T]\r\n", "S", "k", true, "[T]"},
        {"empty text", "", "S", "k", false, ""},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The view starts with a text that no case expects, so a lookup that reports success
        // without setting it is noticed.
        std::string_view value = "untouched";
        EXPECT_EQ(TsIniFind(c.text, c.section, c.key, &value), c.found);
        // Only a found value is compared; what the view holds after a miss is not fixed here.
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
}

struct CookCase {
    const char* raw;
    const char* cooked;
};

TEST_F(IniEngineTest, CookedValues) {
    // Outer blanks go first, then a single pair of equal quotes around the whole. So "\" x \""
    // keeps its inner blanks, "\"a\"b\"" loses only the outer pair, and a lone quote or two
    // different ones stay.
    const std::vector<CookCase> cases = {
        {"", ""},           {"  ", ""},         {"\"\"", ""},         {"''", ""},       {"\"", "\""},
        {"'a\"", "'a\""},   {" 'a b' ", "a b"}, {"\"a\"b\"", "a\"b"}, {"\t x \t", "x"}, {"a \"b\"", "a \"b\""},
        {"\" x \"", " x "},
    };
    for (const CookCase& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(TsIniCookValue(c.raw), c.cooked);
    }
    // Defaults follow a lighter rule than values: null counts as empty, blanks are cut at the end
    // only, and quotes stay.
    EXPECT_EQ(TsIniCookDefault(nullptr), "");
    EXPECT_EQ(TsIniCookDefault(" a b  "), " a b");
    EXPECT_EQ(TsIniCookDefault("'q'"), "'q'");
}

TEST_F(IniEngineTest, EmptyValueHasNoInteger) {
    // A number that no input gives, so it shows that the empty value leaves the variable alone.
    // Text without digits does succeed and gives 0.
    DWORD n = 12345;
    EXPECT_FALSE(TsIniParseInt("", &n));
    EXPECT_EQ(n, 12345u);
    EXPECT_TRUE(TsIniParseInt("x", &n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(TsIniParseInt("-0", &n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(TsIniParseInt("\t-12x", &n));
    // The leading tab is skipped, reading stops at the x, and the negative number wraps in the
    // unsigned type to 4294967284.
    EXPECT_EQ(n, static_cast<DWORD>(-12));
}

struct EditCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

TEST_F(IniEngineTest, EditsExactBytes) {
    // A replaced line keeps its own line end, while an added line ends in CR LF even in an LF
    // file. Replacing takes everything after the first '=', blanks included: "  k = 1  " becomes "
    // k =2". When a section is added behind a lone CR, that CR is first completed to CR LF.
    const std::vector<EditCase> cases = {
        {"into empty text", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"keeps the line end of the edited line", "[S]\nk=1\n", "S", "k", "22", "[S]\nk=22\n"},
        {"keeps blanks before '='", "[S]\r\n  k = 1  \r\n", "S", "k", "2", "[S]\r\n  k =2\r\n"},
        {"replaces after the first '='", "[S]\r\nk=a=b\r\n", "S", "k", "c", "[S]\r\nk=c\r\n"},
        {"edits the last line without line end", "[S]\r\nk=1", "S", "k", "2", "[S]\r\nk=2"},
        {"lone CR at the end stays", "[S]\r\nk=1\r", "S", "k", "2", "[S]\r\nk=2\r"},
        {"lone CR at the end completed", "[S]\r\nk=1\r", "T", "k", "2", "[S]\r\nk=1\r\n[T]\r\nk=2\r\n"},
        {"section line is the last line", "[S]", "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"after the last key, not after other lines", "[S]\r\na=1\r\nnot a key\r\n; c\r\n\r\n[T]\r\n", "S", "b", "2",
         "[S]\r\na=1\r\nb=2\r\nnot a key\r\n; c\r\n\r\n[T]\r\n"},
        {"section without keys keeps its comments below", "[S]\r\n; c\r\n", "S", "k", "v", "[S]\r\nk=v\r\n; c\r\n"},
        {"section found by folded name keeps its spelling", "[Abc]\r\n", "aBC", "k", "v", "[Abc]\r\nk=v\r\n"},
        {"key in a later duplicate section is not replaced", "[S]\r\n[S]\r\nk=1\r\n", "S", "k", "2",
         "[S]\r\nk=2\r\n[S]\r\nk=1\r\n"},
        {"blank file gets its section at the end", "\r\n\r\n", "S", "k", "v", "\r\n\r\n[S]\r\nk=v\r\n"},
        {"LF file gets CR LF lines", "[S]\nk=1\n", "S", "n", "2", "[S]\nk=1\nn=2\r\n"},
        {"same value leaves the text as it is", "[S]\r\nk=1\r\n", "S", "k", "1", "[S]\r\nk=1\r\n"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.before;
        EXPECT_TRUE(TsIniSet(&text, c.section, c.key, c.value));
        EXPECT_EQ(text, c.after);
        std::string_view back;
        // Reading back shows that the edit landed where a lookup finds it. With a duplicate
        // section, a value written into the later one would be missed.
        EXPECT_TRUE(TsIniFind(text, c.section, c.key, &back));
        EXPECT_EQ(back, TsIniCookValue(c.value));
    }
}

TEST_F(IniEngineTest, RefusedEditLeavesTextAlone) {
    std::string text = "[S]\r\nk=1\r\n";
    // The line break would turn the rest of the value into a section line of its own.
    EXPECT_FALSE(TsIniSet(&text, "S", "k", "2\r\n[T]"));
    // Blanks before the bracket do not help, since an indented '[' still starts a section line.
    EXPECT_FALSE(TsIniSet(&text, "S", "  [T]", "2"));
    EXPECT_EQ(text, "[S]\r\nk=1\r\n");
    // Blanks alone in a name are harmless: they are trimmed on lookup.
    EXPECT_TRUE(TsIniCanWrite(" S ", " k ", " v "));
    // A bracket is harmless when it is not the first character of the key, and the value may hold
    // any of these signs because the key ends at the first '='.
    EXPECT_TRUE(TsIniCanWrite("S", "k[", "a]=;[b"));
    // A NUL would end the value on reading; C strings never carry one.
    EXPECT_FALSE(TsIniCanWrite("S", "k", std::string_view("a\0b", 3)));
    EXPECT_FALSE(TsIniCanWrite(std::string_view("S\0", 2), "k", "v"));
}

struct Utf16Case {
    const char* name;
    std::string utf16;  // the file's bytes after the byte-order mark
    const char* utf8;
    bool exact;  // converts back byte for byte
};

TEST_F(IniEngineTest, Utf16FilesConvertBothWays) {
    // In the surrogate pair, the units D83D and DE00 make the code point 1F600, which is F0 9F 98
    // 80 in UTF-8. Half a pair or half a unit becomes '?'. The literal of the lone high surrogate
    // is split because the letter a would otherwise be read as another hex digit of the escape
    // before it.
    const std::vector<Utf16Case> cases = {
        {"ASCII", std::string("k\0=\0v\0", 6), "k=v", true},
        {"two- and three-byte characters", std::string("\xE4\0\xAC\x20", 4), "\xC3\xA4\xE2\x82\xAC", true},
        {"surrogate pair", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80", true},
        {"lone high surrogate",
         std::string("\x3D\xD8"
                     "a\0",
                     4),
         "?a", false},
        {"lone low surrogate", std::string("\x00\xDE", 2), "?", false},
        {"odd last byte", std::string("a\0b", 3), "a?", false},
        {"mark only", "", "", true},
    };
    for (const Utf16Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "\xFF\xFE" + c.utf16;
        ASSERT_TRUE(TsIniIsUtf16(file));
        std::string text;
        // False means that something was replaced, not that there is no text: the result is filled
        // in either way and compared below.
        EXPECT_EQ(TsIniFromUtf16(file, &text), c.exact);
        EXPECT_EQ(text, c.utf8);
        if (!c.exact) continue;
        std::string back;
        ASSERT_TRUE(TsIniToUtf16(text, &back));
        EXPECT_EQ(back, file);
    }
    EXPECT_FALSE(TsIniIsUtf16("\xFE\xFF"));
    EXPECT_FALSE(TsIniIsUtf16("\xFF"));
    std::string bytes;
    // No UTF-8: a Latin-1 byte, a cut sequence, an overlong form, an encoded surrogate.
    for (const char* bad : {"\xE4", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80"}) {
        SCOPED_TRACE(bad);
        // In this direction bad input is refused, whereas reading UTF-16 puts a '?' in its place.
        EXPECT_FALSE(TsIniToUtf16(bad, &bytes));
    }
}

// Names to look up in the stores below: blanks around them, other case,
// prefixes of the names in the stores, bytes no name of a line can hold, a
// NUL, a byte above ASCII.
std::vector<std::string> ReferenceNames() {
    // The same 18 names serve as sections and as keys, which makes 324 pairs for each store. The
    // last one needs its length given, or it would end at the NUL and be a plain "S".
    return {"",    "S",  "s",  " S\t", "SS", "k",  "K",    " k ",  "kk",
            "k x", "S]", "k=", "[k",   ";k", "#k", "\xC4", "\xE4", std::string("S\0", 2)};
}

// Where the engine's search and the reference walk part: which lookup, or
// which edit; empty when they agree on every name pair. A found value must be
// the same bytes at the same place, since the read cache keeps its offset.
std::string Disagreement(const std::string& text) {
    const std::vector<std::string> names = ReferenceNames();
    for (const std::string& section : names) {
        for (const std::string& key : names) {
            std::string_view got, want;
            const bool found = TsIniFind(text, section, key, &got);
            const bool expected = IniReferenceFind(text, section, key, &want);
            const std::string pair = "[" + section + "] " + key;
            if (found != expected) return "lookup of " + pair + (found ? " found" : " missed");
            // Comparing addresses and not just characters catches a hit on the wrong line that
            // happens to hold the same value.
            if (found && (got.data() != want.data() || got.size() != want.size())) {
                return "lookup of " + pair + " gave " + std::string(got) + " for " + std::string(want);
            }
            // Names that cannot be written are still looked up above; only the edit is left out
            // for them.
            if (!TsIniCanWrite(section, key, "new")) continue;
            // The edit works on a copy, since the next pair has to start from the unchanged text.
            std::string edited = text;
            EXPECT_TRUE(TsIniSet(&edited, section, key, "new"));
            if (edited != IniReferenceSet(text, section, key, "new")) return "edit of " + pair;
        }
    }
    return "";
}

// A raw CR or NUL in a failure message would garble it or not show, and line ends are mostly what
// these stores differ in.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\0') {
            out += "\\0";
        } else {
            out += c;
        }
    }
    return out;
}

TEST_F(IniEngineTest, SearchAgreesWithLineByLineReading) {
    const std::string thirty(30, 'x');
    // Most stores hold a near miss ahead of the right line: a longer name with the same start, a
    // bracket closed only on the next line, a key in another section, or a doubled sign.
    const std::vector<std::string> stores = {
        "  [S]\r\nk=v\r\n",
        "x=1\r\t[S]\rk=v",
        "[ S\t]\r\n k \t= v \r\n",
        "[SS]\r\nk=1\r\n[S]\r\nk=2\r\n",
        "[S]\r\nkk=1\r\nk x=2\r\nk=3\r\n",
        "[S]\r\n[k=1\r\nk=2\r\n",
        "[S\r\n]\r\nk=1\r\n[S]\r\nk=2\r\n",
        "[S]]\r\nk=1\r\n",
        "[S]\r\na=1\r\n[s]\r\nk=2\r\n",
        "[S]\r\nk=1\r\nK=2\r\n",
        "[S]\r\nk==v\r\n",
        "x[S]\r\nk=1\r\n",
        std::string("[S\0]\r\nk\0=v\r\n[S]\r\nk=w", 20),
        "[S]\r\r\r\nk=1\r\r[T]\rk=2\n\n[S]k=3",
        "[S]",
        "[",
        "]\r\n=",
        "[\xC4]\r\n\xC4=1\r\n[\xE4]\r\nk=2",
        "[S]\r\n;k=1\r\n  ;k=2\r\n#k=3\r\nk=4",
        "[S]\r\nk='v'\r\nK=\" v \"\r\n",
        "[S]\r\na=1\r\n\r\nnot a key\r\n; c\r\n[T]\r\nk=1\r\n",
        // Lines longer than the short-line loop of the line-end search, with
        // their ends on either side of where it hands over to memchr.
        "[S]\r\n" + thirty + "=1\rk=" + thirty + "\r\nK=2",
        "[S]\r\n" + thirty + "x=\r" + thirty + "xxx\n[T]\r\nk=1",
        "[S]\r\n" + thirty + thirty + "\r\r\nk=" + thirty + thirty,
        "[" + thirty + thirty + "\r\n[S]" + thirty + "\nk=1",
    };
    for (const std::string& text : stores) {
        EXPECT_EQ(Disagreement(text), "") << Escaped(text);
    }
}

TEST_F(IniEngineTest, SearchAgreesWithLineByLineReadingOnRandomStores) {
    // Pieces that make or break section and key lines, glued at random; a
    // fixed seed, so a failure repeats.
    const std::vector<std::string> pieces = {"[",
                                             "]",
                                             "=",
                                             ";",
                                             " ",
                                             "\t",
                                             "\r",
                                             "\n",
                                             "\r\n",
                                             std::string(1, '\0'),
                                             "\"",
                                             "'",
                                             "S",
                                             "s",
                                             "k",
                                             "K",
                                             "x",
                                             "SS",
                                             "[S]",
                                             "[ s ]",
                                             "k=",
                                             "K =",
                                             "kk",
                                             "\xC4",
                                             "\r\n[S]\r\n",
                                             "\r\nk=v",
                                             std::string(30, 'x')};
    // The standard fixes the numbers of this generator for a given seed. Taking remainders keeps
    // the choices the same with every library, which the standard distributions do not promise.
    std::mt19937 generator(24);
    for (int round = 0; round < 1000; ++round) {
        std::string text;
        // From 0 to 39 pieces, so an empty store can come up too.
        const size_t count = generator() % 40;
        for (size_t i = 0; i < count; ++i) text += pieces[generator() % pieces.size()];
        const std::string why = Disagreement(text);
        ASSERT_EQ(why, "") << Escaped(text);
    }
}

TEST_F(IniEngineTest, EditInLargeText) {
    // Half a million short lines: one lookup and one edit walk them once.
    std::string text = "[S]\r\n";
    // These lines have no '=' and are therefore no keys, but each begins like the key that is
    // looked for, so the search has to turn them down one by one.
    for (int i = 0; i < 500000; ++i) text += "k\r\n";
    text += "key=old\r\n[T]\r\n";
    std::string expected = text;
    // The tail from "old" onwards is 10 bytes long, so this position counted from the end is where
    // the value begins, and only its 3 bytes are exchanged.
    expected.replace(expected.size() - strlen("old\r\n[T]\r\n"), 3, "new");
    ASSERT_TRUE(TsIniSet(&text, "S", "key", "new"));
    EXPECT_EQ(text, expected);
}

}  // namespace
