#include <gtest/gtest.h>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

using namespace quillmoor::text;

TEST(TextCase, MatchesPythonCaseMapping) {
    struct Case {
        const char* in;
        const char* lower;
        const char* upper;
    };
    // Expected values are what Python's str.lower() / str.upper() return.
    const Case cases[] = {
        {"Hello World", "hello world", "HELLO WORLD"},
        {"straße", "straße", "STRASSE"},
        {"İstanbul", "i̇stanbul", "İSTANBUL"},
        {"ıi", "ıi", "II"},
        {"ﬁle", "ﬁle", "FILE"},
        {"ŉ", "ŉ", "ʼN"},
        {"ΣΑΣ", "σας", "ΣΑΣ"},             // final sigma at the end of a word
        {"ΣΑΣ ΣΑΣ.", "σας σας.", "ΣΑΣ ΣΑΣ."},
        {"Σ", "σ", "Σ"},                   // alone: no cased letter before it
        {"AΣ'", "aς'", "AΣ'"},             // an apostrophe is case-ignorable
        {"AΣb", "aσb", "AΣB"},             // a cased letter follows
        {"1Σ", "1σ", "1Σ"},
        {"ǅ", "ǆ", "Ǆ"},                   // title case digraph
        {"Ꭰ", "ꭰ", "Ꭰ"},                   // Cherokee lower-cases to the supplementary letters
        {"𐐀𐐨", "𐐨𐐨", "𐐀𐐀"},              // Deseret, outside the BMP
        {"\u0390", "\u0390", "\u0399\u0308\u0301"},
        {"ǰ", "ǰ", "J̌"},
        {"K", "k", "K"},                   // Kelvin sign
        {"日本", "日本", "日本"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
    }
}

TEST(TextWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space("\u3000\t a b \u00a0\u2029"), "a b");
    EXPECT_EQ(trim_white_space(" \u0085\u180e"), "\u180e");  // U+180E is not white space
    EXPECT_EQ(trim_white_space("\u200b"), "\u200b");          // nor is the zero-width space
    EXPECT_EQ(trim_white_space("   "), "");
    for (char32_t c : {0x9, 0xD, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    for (char32_t c : {0x8, 0xE, 0x1F, 0x200B, 0x180E, 0xFEFF})
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
}

TEST(TextUtf8, DecodesAndRejectsMalformedSequences) {
    const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80";
    std::size_t pos = 0;
    EXPECT_EQ(decode_utf8(text, pos), U'a');
    EXPECT_EQ(decode_utf8(text, pos), U'é');
    EXPECT_EQ(decode_utf8(text, pos), U'😀');
    EXPECT_EQ(pos, text.size());
    // Overlong, surrogate, truncated and stray continuation bytes advance one byte.
    for (std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe6\x97", "\x80"}) {
        std::size_t p = 0;
        EXPECT_EQ(decode_utf8(bad, p), 0xFFFD);
        EXPECT_EQ(p, 1u);
    }
    std::string out;
    for (char32_t c : {U'a', U'é', U'日', U'😀'}) append_utf8(out, c);
    EXPECT_EQ(out, "aé日😀");
}
