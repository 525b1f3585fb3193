/*
 * Checks the text helpers against tables of inputs and expected outputs. The areas covered are URL
 * path encoding, clamped substring and search, delimiter tokenizing, ASCII trimming and case
 * folding, hex digits, UTF-8/UTF-16 conversion with replacement of bad input, and leading-decimal
 * parsing. Each table loop streams the failing input after the check, so a failure names its row.
 * allTokens loops over tokenize the way a caller would. visitedUnits collects the callback walk so
 * it can be compared with utf8ToUtf16.
 */
#include "core/Text.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace velmora::text {
namespace {

// Letters, digits, '-', '.', '_', '~', '/', ':', '@' and most sub-delimiters pass through. Space,
// '%', '?', '+', ';' and the other listed punctuation become an uppercase %XX, so "a b" gives
// "a%20b". Every byte of a multi-byte sequence is encoded on its own.
TEST(TextTest, EncodeUrlPathKeepsOnlyWhatAPathMayCarry)
{
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"a b/c.txt", "a%20b/c.txt"},
        {"x-y", "x-y"},          // WebDAV clients compare hrefs with what they asked for
        {"~", "~"},
        {"\xC3\xA9", "%C3%A9"},  // every byte of a multi-byte character
        {"a_b", "a_b"},
        {"a?b", "a%3Fb"},        // would start a query
        {"a+b;sessid=x", "a%2Bb%3Bsessid=x"},  // read back as a space and a session
        {":@!$'()*,=", ":@!$'()*,="},
        {"<>&\"[\\]^`", "%3C%3E%26%22%5B%5C%5D%5E%60"},
        {"%{}|#", "%25%7B%7D%7C%23"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeUrlPath(c.input), c.expected) << c.input;
    }
    // The explicit length makes the NUL byte part of the input rather than its end, so bytes at
    // both ends of the control range are shown to be encoded.
    EXPECT_EQ(encodeUrlPath(std::string_view("\0\x7F", 2)), "%00%7F");
}

// A negative start is clamped to 0 and keeps its count, so {-1, 2} reads "ab", not "a". A negative
// count, or a start at or past the end, gives "". A count reaching past the end is cut at the end.
// The max-int row checks that start plus count does not overflow.
TEST(TextTest, MidClampsStartAndCount)
{
    const struct {
        int start;
        int count;
        const char* expected;
    } cases[] = {
        {-1, 2, "ab"}, {1, -5, ""}, {5, 1, ""}, {3, 1, ""}, {1, 100, "bc"}, {0, 3, "abc"},
        {2, std::numeric_limits<int>::max(), "c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mid("abc", c.start, c.count), c.expected) << c.start << "," << c.count;
    }
    // Without a count, mid runs to the end, with the same start clamping.
    EXPECT_EQ(mid("abc", 5), "");
    EXPECT_EQ(mid("abc", -3), "abc");
    EXPECT_EQ(mid("abc", 1), "bc");
}

// find returns the index of the match or -1, and a negative start acts as 0. An empty needle
// matches at a start equal to the length (3 for "abc"), while a start past the end gives -1.
TEST(TextTest, FindReportsFirstPositionAtOrAfterFrom)
{
    EXPECT_EQ(find("abcabc", "bc"), 1);
    EXPECT_EQ(find("abcabc", "bc", 2), 4);
    EXPECT_EQ(find("abcabc", "bc", 5), -1);
    EXPECT_EQ(find("abcabc", "x"), -1);
    EXPECT_EQ(find("abc", "abc", -4), 0);
    EXPECT_EQ(find("abc", "", 3), 3);
    EXPECT_EQ(find("abc", "a", 99), -1);
}

// Ending requires both an empty token and position -1, and a further call from -1 must stay empty.
// The guard caps the loop at 100 calls, so a tokenize that never advances fails the test instead
// of hanging.
std::vector<std::string> allTokens(std::string_view text, std::string_view delimiters)
{
    std::vector<std::string> tokens;
    int position = 0;
    for (int guard = 0; guard < 100; ++guard) {
        std::string token = tokenize(text, delimiters, position);
        if (token.empty()) {
            EXPECT_EQ(position, -1);
            EXPECT_EQ(tokenize(text, delimiters, position), "") << "calling on past the end";
            return tokens;
        }
        tokens.push_back(std::move(token));
    }
    ADD_FAILURE() << "tokenize never reached the end of " << text;
    return tokens;
}

TEST(TextTest, TokenizeSkipsEmptyTokens)
{
    using Tokens = std::vector<std::string>;
    // Runs of delimiters produce no empty tokens, so "&&a&&b&" yields only "a" and "b".
    EXPECT_EQ(allTokens("&&a&&b&", "&"), (Tokens{"a", "b"}));
    EXPECT_EQ(allTokens("a=1&b=2", "&="), (Tokens{"a", "1", "b", "2"}));
    EXPECT_EQ(allTokens("abc", "&"), (Tokens{"abc"}));
    EXPECT_EQ(allTokens("&&&", "&"), Tokens{});
    EXPECT_EQ(allTokens("", "&"), Tokens{});
    // An empty delimiter set returns the whole text as one token.
    EXPECT_EQ(allTokens("a&b", ""), (Tokens{"a&b"}));

    // Position ends one past the delimiter that closed the token: from 2 in "a&bc&d", "bc" stops
    // at the '&' at 4, so position becomes 5.
    int position = 2;
    EXPECT_EQ(tokenize("a&bc&d", "&", position), "bc");
    EXPECT_EQ(position, 5);
}

TEST(TextTest, TrimAndCaseOperations)
{
    // All six ASCII blanks, including \v and \f, are trimmed. Bytes at or above 0x80 are never
    // treated as blanks or case-folded.
    EXPECT_EQ(trim(" \t\r\n x y \v\f"), "x y");
    EXPECT_EQ(trimLeft("  x "), "x ");
    EXPECT_EQ(trimRight("  x "), "  x");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("\xC2\xA0x"), "\xC2\xA0x");  // only ASCII blanks are trimmed

    EXPECT_EQ(toLower("AbC-\xC3\x89"), "abc-\xC3\x89");
    // Equality needs equal length even when case is ignored; containsIgnoreCase is a
    // case-insensitive substring search.
    EXPECT_TRUE(equalsIgnoreCase("VelmoraInfo", "velmorainfo"));
    EXPECT_FALSE(equalsIgnoreCase("Velmora", "VelmoraInfo"));
    EXPECT_TRUE(containsIgnoreCase("multipart/Form-Data; boundary", "FORM-DATA"));
    EXPECT_FALSE(containsIgnoreCase("text/plain", "html"));
}

// Both cases of a to f map to 10 to 15. Every other byte, even one next to a digit range such as
// '/', ':' or 'g', maps to 0, so a result of 0 cannot tell '0' apart from a bad digit.
TEST(TextTest, HexDigitValue)
{
    const struct {
        char byte;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                 {'g', 0}, {'G', 0}, {'/', 0}, {':', 0}, {' ', 0}, {'\xFF', 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(hexDigitValue(c.byte), c.value) << c.byte;
    }
}

// The UTF-16 units forEachUtf16Unit visits, gathered.
std::u16string visitedUnits(std::string_view bytes)
{
    std::u16string units;
    forEachUtf16Unit(bytes, [&units](char16_t unit) { units += unit; });
    return units;
}

// Each case is checked three ways: conversion, the callback walk, and the way back, so both
// directions agree. Code points above U+FFFF become two units. For U+1F600, minus 0x10000 is
// 0xF600: its high ten bits 0x3D give 0xD800+0x3D=0xD83D, and its low ten bits 0x200 give
// 0xDC00+0x200=0xDE00.
TEST(TextTest, Utf8AndUtf16RoundTripIncludingSurrogatePairs)
{
    const struct {
        const char* utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
        {"\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}},          // U+1F600, a pair
        {"\xF4\x8F\xBF\xBF", std::u16string{0xDBFF, 0xDFFF}},          // U+10FFFF
        {"\xEF\xBF\xBD", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(visitedUnits(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

// A truncated prefix that could still have been valid counts as one subpart, so "\xE6\x97z" yields
// one replacement. A byte that can never continue the sequence started so far (overlong,
// surrogate, above range) starts a new subpart, which gives one replacement per byte.
TEST(TextTest, InvalidUtf8BecomesOneReplacementPerMaximalSubpart)
{
    const struct {
        std::string_view input;
        std::u16string expected;
    } cases[] = {
        {"a\x80z", u"a\uFFFDz"},                       // lone continuation byte
        {"\xC3", u"\uFFFD"},                           // truncated at the end
        {"\xE6\x97z", u"\uFFFDz"},                     // truncated 3-byte sequence is one subpart
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong lead never starts a sequence
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},       // overlong 3-byte form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xFF\xFE", u"\uFFFD\uFFFD"},
        {std::string_view("a\0b", 3), std::u16string(u"a\0b", 3)},  // NUL is a character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.input), c.expected);
        EXPECT_EQ(visitedUnits(c.input), c.expected);
        // sanitizeUtf8 must equal the replaced UTF-16 re-encoded, so it follows the same subpart
        // rule.
        EXPECT_EQ(sanitizeUtf8(c.input), utf16ToUtf8(c.expected));
    }
    // Valid input comes through sanitizeUtf8 unchanged.
    EXPECT_EQ(sanitizeUtf8("ok \xE6\x97\xA5"), "ok \xE6\x97\xA5");
}

// An unpaired surrogate becomes one replacement character, the three UTF-8 bytes shown, and the
// unit after it is still converted on its own.
TEST(TextTest, UnpairedSurrogatesBecomeReplacementCharacters)
{
    EXPECT_EQ(utf16ToUtf8(std::u16string{0xD83D}), "\xEF\xBF\xBD");
    EXPECT_EQ(utf16ToUtf8(std::u16string{0xDE00, u'a'}), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(utf16ToUtf8(std::u16string{0xD83D, u'a', 0xDE00}), "\xEF\xBF\xBD" "a\xEF\xBF\xBD");
}

// The parser skips leading blanks, takes at most one sign directly before the digits, then reads
// digits until the first non-digit. "- 5" therefore gives 0, and "0x1F" stops after the 0. With no
// digits the result is 0. Values beyond the int64 range saturate at its max or min instead of
// wrapping.
TEST(TextTest, ParseDecimalReadsLeadingNumber)
{
    const struct {
        const char* input;
        std::int64_t value;
    } cases[] = {
        {"42", 42},
        {"  \t-17xyz", -17},
        {"+8", 8},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"0x1F", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDecimal(c.input), c.value) << c.input;
    }
}

}  // namespace
}  // namespace velmora::text
