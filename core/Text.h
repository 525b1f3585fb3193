#pragma once
// Text operations with the edge behaviour the request parser, the path mapping and the
// document writers rely on. All text is UTF-8 held in std::string; where a rule counts
// UTF-16 code units, the caller walks them with forEachUtf16Unit (or converts with
// utf8ToUtf16 where it needs the text itself).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::text {

// A negative start or count counts as 0; a count past the end stops at the end; a start
// past the end yields empty text.
std::string mid(std::string_view text, int start, int count);
std::string mid(std::string_view text, int start);

// Position of the first occurrence of pattern at or after from, or -1.
int find(std::string_view text, std::string_view pattern, int from = 0);

// The next token at or after position; leading delimiters are skipped so empty tokens
// never appear; at the end yields empty text. position moves past the token.
std::string tokenize(std::string_view text, std::string_view delimiters, int& position);

std::string trimLeft(std::string_view text);
std::string trimRight(std::string_view text);
std::string trim(std::string_view text);

// ASCII lower-casing; bytes of multi-byte UTF-8 sequences are left alone.
std::string toLower(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool containsIgnoreCase(std::string_view text, std::string_view pattern);

// UTF-8 <-> UTF-16. Invalid UTF-8 becomes U+FFFD, as the platform converter does.
std::u16string utf8ToUtf16(std::string_view bytes);
std::string utf16ToUtf8(std::u16string_view units);

// Decodes the code point at position and moves position past it, as utf8ToUtf16 reads
// it: an ill-formed sequence gives U+FFFD. position must be below bytes.size().
char32_t decodeUtf8(std::string_view bytes, std::size_t& position);

// Calls visit(unit) for every code unit of the UTF-16 form of bytes (what utf8ToUtf16
// would give) without building it: rules that count or hash UTF-16 units run on the UTF-8
// text as it is, and ASCII text costs one step per byte.
template <typename Visitor>
void forEachUtf16Unit(std::string_view bytes, Visitor&& visit)
{
    std::size_t position = 0;
    while (position < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[position]);
        if (byte < 0x80) {
            visit(static_cast<char16_t>(byte));
            ++position;
            continue;
        }
        const char32_t cp = decodeUtf8(bytes, position);
        if (cp >= 0x10000) {
            const char32_t offset = cp - 0x10000;
            visit(static_cast<char16_t>(0xD800 + (offset >> 10)));
            visit(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            visit(static_cast<char16_t>(cp));
        }
    }
}

// Appends the UTF-8 form of one code point (below 0x110000).
void appendUtf8(std::string& out, char32_t cp);

// A reversible escape for text kept in stores of our own: "%" and every byte mustEscape
// names become "%XX" (upper-case digits); percentUnescape gives back exactly the bytes
// escaped, nullopt for a "%" without two hexadecimal digits. Unlike the request decoders
// it refuses no byte and repairs no UTF-8.
void appendPercentEscaped(std::string& out, std::string_view raw, bool (*mustEscape)(unsigned char byte));
std::optional<std::string> percentUnescape(std::string_view escaped);

// Replaces every invalid UTF-8 sequence with U+FFFD, so later stages only see valid text.
std::string sanitizeUtf8(std::string_view bytes);

// "0"-"9" give 0-9, "a"-"f"/"A"-"F" give 10-15, every other byte gives 0.
int hexDigitValue(char byte);

// The encoder every generated link and href goes through. Letters, digits, "/" and the
// marks a path may carry as they are ("-._~!$'()*,=:@") are copied; every other byte
// becomes "%XX" with upper-case digits. So the result is a valid path that WebDAV
// clients can compare with what they asked for, and it never holds what this server
// reads specially in a request: "+" (a space), ";" (a session), "?" (a query), "%", or
// markup ("<", ">", "&").
std::string encodeUrlPath(std::string_view text);

// Text made safe inside XML or HTML content and quoted attribute values: the five markup
// characters become entities, and control characters XML cannot carry (all but tab, LF
// and CR) are dropped.
std::string escapeXml(std::string_view text);

// Decimal conversion as the C runtime's integer reader does it: leading white space, an
// optional sign, digits up to the first non-digit; no digits give 0. Saturates instead of
// overflowing.
std::int64_t parseDecimal(std::string_view text);

}  // namespace velmora::text
