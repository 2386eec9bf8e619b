// The profile reader over a table of texts: sections, keys and values, or the code of the failing line.
#include "ox_util_profile_file.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "[section]key=value|value;" for every key, in map order.
std::string dump(const OXUtilProfileFile& p) {
    // A key with no values and a key with one empty value both come out as "a=;". Two empty values
    // show as "a=|;".
    std::string out;
    for (const auto& [section, keys] : p.Sections()) {
        out += "[" + section + "]";
        for (const auto& [key, values] : keys) {
            out += key + "=";
            for (size_t i = 0; i < values.size(); ++i)
                out += (i ? "|" : "") + values[i];
            out += ";";
        }
    }
    return out;
}

struct Case {
    const char* name;
    std::string text;
    int code;
    std::string sections; // what stands after the parse, also after a failing line
};

// The length is passed because building a string from the literal alone would stop at its first
// NUL. n leaves out the terminator: "a=1\0b\nc\0=2" is 10 bytes.
std::string bytes(const char* s, size_t n) {
    return std::string(s, n);
}

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A new reader for each case, since the current section lives on from one Parse to the
        // next and would shift the keys of the following case.
        OXUtilProfileFile p;
        // Exactly the text's bytes, with nothing after them to run into.
        std::vector<char> text(c.text.begin(), c.text.end());
        EXPECT_EQ(p.Parse(text.data(), static_cast<int>(text.size())), c.code) << c.name;
        EXPECT_EQ(dump(p), c.sections) << c.name;
    }
}

// A line without its ] or = gives 3 and a repeated key gives 7. Parsing stops there but keeps what
// came before: with a=1, b=1, a=2, c=3 the first two stand and c is not read. Keys sort by byte,
// so "10" comes before "9" and section B before a.
TEST(ProfileFile, SectionsKeysAndValues) {
    // In the byte 26 case the literal is split after \x1a because the 2 that follows would
    // otherwise be taken as part of the hex escape.
    runCases({
        {"key before any section, blanks around =", " key = v \n[]\nb=2", 0, "[]b=2;key=v;"},
        {"named sections, byte order", "[b]\nz=1\n[a]\n10=x\n9=y\n[B]\nk=", 0, "[B]k=;[a]10=x;9=y;[b]z=1;"},
        {"section name keeps its blanks and ignores the rest", "[ a b ]junk\nk=1", 0, "[ a b ]k=1;"},
        {"a section exists once it holds a key", "[s]\n[t]\nk=1", 0, "[t]k=1;"},
        {"comments, empty lines and empty keys", "; c\n\n   \n=x\n[s] ;c\nk=1 ; c", 0, "[s]k=1;"},
        {"same key in two sections", "[s]\na=1\n[t]\na=2", 0, "[s]a=1;[t]a=2;"},
        {"repeated key", "[s]\na=1\nb=1\na=2\nc=3", 7, "[s]a=1;b=1;"},
        {"missing ]", "a=1\n[s\nb=2", 3, "[]a=1;"},
        {"missing =", "a 1", 3, ""},
        {"key ended by ;", "a;=1", 3, ""},
        {"line breaks", "a=1\r\nb=2\rc=3\n\r\nd=4\n", 0, "[]a=1;b=2;c=3;d=4;"},
        {"byte 26 dropped anywhere",
         "a=1\x1a"
         "2\n\x1a[s\x1a]\nb=\x1a",
         0, "[]a=12;[s]b=;"},
        {"last line without a break, then byte 26", "k=value\x1a", 0, "[]k=value;"},
        {"NUL is an ordinary byte", bytes("a=1\0b\nc\0=2", 10), 0, bytes("[]a=1\0b;c\0=2;", 13)},
    });
}

// After a value, blanks may precede a comma, but anything else ends the list: "1 2,3" gives just
// 1. A comma promises another value, so "1," holds two, the second empty, while nothing after =
// holds none. Inside quotes, commas, blanks and semicolons are text and "" stands for one quote.
TEST(ProfileFile, ValueLists) {
    runCases({
        {"nothing after =", "a=\nb=   ", 0, "[]a=;b=;"},
        {"empty middle value", "a=1,,2", 0, "[]a=1||2;"},
        {"comma then blank", "a=1, 2 ,3", 0, "[]a=1|2|3;"},
        {"a blank ends a value", "a=1 2,3", 0, "[]a=1;"},
        {"trailing comma adds an empty value", "a=1,\nb=1,  ", 0, "[]a=1|;b=1|;"},
        {"semicolon ends the list", "a=1;2\nb=1, ;x", 0, "[]a=1;b=1;"},
        {"quoted comma and doubled quote", "a=\"x, \"\"y\"\";z\",w", 0, "[]a=x, \"y\";z|w;"},
        {"quote without end", "a=\"x, y", 0, "[]a=x, y;"},
        {"empty quotes", "a=\"\",\"\"", 0, "[]a=|;"},
    });
}

// WIN32 is the symbol that holds; MAC and MACOSX are known but false, and other symbols give 7.
// The first branch that holds is used and later ones are skipped. Blocks do not nest, and an #if
// may be left open at the end of the text. Inside an inactive branch ordinary lines are passed
// over unchecked, but directives are still obeyed.
TEST(ProfileFile, Directives) {
    runCases({
        {"if MAC / else", "#if MAC\na=1\n#else\nb=2\n#endif\nc=3", 0, "[]b=2;c=3;"},
        {"if WIN32 / else", "# if WIN32 ;c\na=1\n#else\nb=2\n#endif", 0, "[]a=1;"},
        {"if MACOSX", "#if MACOSX\na=1\n#endif\nb=2", 0, "[]b=2;"},
        {"if MAC / elif WIN32 counts", "#if MAC\na=1\n#elif WIN32\nb=2\n#else\nc=3\n#endif", 0, "[]b=2;"},
        {"if WIN32 / elif WIN32 does not", "#if WIN32\na=1\n#elif WIN32\nb=2\n#else\nc=3\n#endif", 0,
         "[]a=1;"},
        {"if MACOSX / elif MAC / else", "#if MACOSX\na=1\n#elif MAC\nb=2\n#else\nc=3\n#endif", 0, "[]c=3;"},
        {"text ends inside a block", "#if MAC\na=1\n#else\nb=2", 0, "[]b=2;"},
        {"sections inside an inactive block are not entered", "[s]\n#if MAC\n[t]\n#endif\nk=1", 0, "[s]k=1;"},
        {"inactive lines are not checked", "#if MAC\n[broken\nno equals\n#endif", 0, ""},
        {"nested if", "#if WIN32\n#if MAC\na=1", 7, ""},
        {"elif first", "#elif WIN32", 7, ""},
        {"else after else", "#if MAC\n#else\n#else", 7, ""},
        {"endif first", "#endif", 7, ""},
        {"if after else", "#if MAC\n#else\n#if WIN32", 7, ""},
        {"unknown directive", "a=1\n#ifdef WIN32", 7, "[]a=1;"},
        {"bare #", "#", 7, ""},
        {"unknown symbol", "#if LINUX", 7, ""},
        {"missing symbol", "#if", 7, ""},
        {"symbols are case-sensitive", "#if win32", 7, ""},
        {"endif ignores its word", "#if MAC\n#endif MAC\na=1", 0, "[]a=1;"},
    });
}

TEST(ProfileFile, MissingTextOrLength) {
    OXUtilProfileFile p;
    ASSERT_EQ(p.Parse("a=1", 3), 0);
    // The refusal with 2 must come before the reader drops its old contents, as the dump below
    // still shows the first text.
    EXPECT_EQ(p.Parse("a=1", 0), 2);
    EXPECT_EQ(p.Parse("a=1", -1), 2);
    EXPECT_EQ(p.Parse(nullptr, 3), 2);
    EXPECT_EQ(dump(p), "[]a=1;"); // a refused text leaves what stood
    // The length rules, not a terminator.
    EXPECT_EQ(p.Parse("a=12345", 3), 0);
    EXPECT_EQ(dump(p), "[]a=1;");
}

// The second Parse replaces the keys, so a is gone, but b lands in s although its text names no
// section.
TEST(ProfileFile, CurrentSectionCarriesOverToTheNextParse) {
    OXUtilProfileFile p;
    ASSERT_EQ(p.Parse("[s]\na=1", 7), 0);
    ASSERT_EQ(p.Parse("b=2", 3), 0);
    EXPECT_EQ(dump(p), "[s]b=2;");
}

class DoubleByte : public ::testing::Test {
protected:
    vkr::testing::Machine machine;
};

// Under 932 byte 0x81 takes the next byte with it, whatever that is: in "[\x81]x]" the first ]
// belongs to the name and the second closes it. With "k\x81= 1" the = is swallowed and the line
// fails with 3. A lead byte with nothing after it is kept as it is.
TEST_F(DoubleByte, LeadBytesAreNeverDelimitersUnder932) {
    const std::vector<Case> under932 = {
        {"lead byte before ]", "[\x81]x]\nk=1", 0, "[\x81]x]k=1;"},
        {"lead byte before =", "k\x81= 1", 3, ""},
        {"lead byte before a quote", "k=\"\x81\"x\",y", 0, "[]k=\x81\"x|y;"},
        {"lead byte before a comma and a blank", "k=\x81,\x81 ", 0, "[]k=\x81,\x81 ;"},
        {"lead byte before a line break", "k=\x81\nj=2", 0, "[]k=\x81\nj=2;"},
        {"lead byte before byte 26", "k=\x81\x1a", 0, "[]k=\x81\x1a;"},
        {"lead byte at the end", "k=\x81", 0, "[]k=\x81;"},
        {"lead byte before NUL", bytes("k=\x81\0,2", 6), 0, bytes("[]k=\x81\0|2;", 9)},
    };
    const std::vector<Case> under1252 = {
        {"lead byte before ]", "[\x81]x]\nk=1", 0, "[\x81]k=1;"},
        {"lead byte before =", "k\x81= 1", 0, "[]k\x81=1;"},
        {"lead byte before a quote", "k=\"\x81\"x\",y", 0, "[]k=\x81;"},
    };
    // This run has to come first: the code page is switched on the next line and not switched
    // back.
    runCases(under1252);
    machine.setSetting("acp", "932");
    runCases(under932);
}

TEST(ProfileFile, LookupsAndEnumeration) {
    OXUtilProfileFile p;
    const std::string text = "[s]\nb=2,3\na=1\n10=x\n9=y\n[t]\nk=";
    ASSERT_EQ(p.Parse(text.data(), static_cast<int>(text.size())), 0);

    ProfileLine values;
    bool found = false;
    // The return code does not tell whether the key exists; a lookup that finds nothing also
    // returns 0, and found carries the answer.
    EXPECT_EQ(p.GetValue("s", "b", &values, &found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(values, (ProfileLine{"2", "3"}));
    EXPECT_EQ(p.GetValue("t", "k", &values, &found), 0);
    EXPECT_TRUE(found);
    // A key without values is found and gives an empty list, unlike a missing key.
    EXPECT_TRUE(values.empty());
    // Section and key names are case-sensitive, and b is not found in t although s has it.
    for (auto [section, key] : {std::pair{"s", "B"}, {"S", "b"}, {"u", "a"}, {"t", "b"}}) {
        EXPECT_EQ(p.GetValue(section, key, &values, &found), 0);
        EXPECT_FALSE(found) << section << key;
    }

    EXPECT_EQ(p.FindSection("none", &found), 0);
    EXPECT_FALSE(found);
    // Finding a section also sets the starting point for the NextKey calls below, so it must come
    // before them.
    ASSERT_EQ(p.FindSection("s", &found), 0);
    ASSERT_TRUE(found);
    // The enumeration walks its copy, whatever is parsed meanwhile.
    ASSERT_EQ(p.Parse("[s]\nz=0", 7), 0);
    std::vector<std::string> keys;
    bool last = false;
    // last is set together with the final key, not by an extra call after it, so the key is stored
    // before the flag is tested. The ASSERT inside also ends the loop if a call fails.
    while (!last) {
        std::string key;
        ASSERT_EQ(p.NextKey(&key, &values, &last), 0);
        keys.push_back(key);
    }
    // Byte order, not the order in the text (b, a, 10, 9), and no z from the later parse.
    EXPECT_EQ(keys, (std::vector<std::string>{"10", "9", "a", "b"}));
    // Still the values of b, the last key delivered.
    EXPECT_EQ(values, (ProfileLine{"2", "3"}));
    std::string key;
    EXPECT_NE(p.NextKey(&key, &values, &last), 0); // past the end: refused, nothing read
}

} // namespace
