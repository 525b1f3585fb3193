/*
 * Helpers for UTF-8 text kept in std::string: substring, search and tokenizing with int positions
 * that are clamped instead of failing, trimming of ASCII white space, ASCII-only case folding,
 * UTF-8/UTF-16 conversion, reversible percent escaping, URL-path and XML escaping, and saturating
 * decimal parsing. decodeOne is the one UTF-8 decoder behind decodeUtf8, utf8ToUtf16 and
 * sanitizeUtf8, so all three put U+FFFD at the same places. No function keeps state between calls.
 */
#include "core/Text.h"

#include <cctype>

#include <algorithm>
#include <limits>

namespace velmora::text {

namespace {

// U+FFFD, what every ill-formed UTF-8 sequence and every unpaired UTF-16 surrogate becomes.
constexpr char32_t kReplacement = 0xFFFD;

// White space as the C runtime's test knows it in the "C" locale. Multi-byte characters
// are never trimmed, so a trim cannot cut a UTF-8 sequence apart.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only A-Z are folded, and no locale is consulted, so bytes at or above 0x80, including every byte
// of a multi-byte UTF-8 sequence, pass through unchanged.
char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The length as an int, capped at the int maximum, so the int positions used by mid and tokenize
// cannot overflow on a very large view.
int clampedSize(std::string_view text)
{
    return static_cast<int>(std::min<std::size_t>(text.size(), std::numeric_limits<int>::max()));
}

// Decodes one code point at position, advancing it. Ill-formed input yields U+FFFD for
// each maximal subpart of an ill-formed sequence (the Unicode recommendation, which the
// platform converters follow): the lead byte and as many continuation bytes as could
// still have belonged to a well-formed sequence are consumed together.
char32_t decodeOne(std::string_view bytes, std::size_t& position)
{
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byteAt(position++);
    if (lead < 0x80) {
        return lead;
    }
    int continuations = 0;
    char32_t value = 0;
    // low and high bound only the first continuation byte; they are narrowed for E0, ED, F0 and F4
    // to shut out overlong forms, surrogates and values above U+10FFFF, and are reset to 80-BF
    // once that byte is accepted.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;  // overlong below U+0800
        } else if (lead == 0xED) {
            high = 0x9F;  // UTF-16 surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        value = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;  // overlong below U+10000
        } else if (lead == 0xF4) {
            high = 0x8F;  // above U+10FFFF
        }
    } else {
        // Bytes 80-C1 and F5-FF cannot start a well-formed sequence (C0 and C1 could only begin
        // overlong forms), so only the lead byte is consumed.
        return kReplacement;
    }
    for (int i = 0; i < continuations; ++i) {
        // A sequence cut off at the end of the text yields one U+FFFD for the lead byte and the
        // continuation bytes already consumed.
        if (position >= bytes.size()) {
            return kReplacement;
        }
        const unsigned char next = byteAt(position);
        // The offending byte is not consumed, so it is read again as the start of the next
        // sequence. For example, E0 80 gives two U+FFFD: one for E0, because 80 is below A0, and
        // one for the lone 80.
        if (next < low || next > high) {
            return kReplacement;
        }
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (next & 0x3F);
        ++position;
    }
    return value;
}

}  // namespace

char32_t decodeUtf8(std::string_view bytes, std::size_t& position)
{
    return decodeOne(bytes, position);
}

void appendUtf8(std::string& out, char32_t cp)
{
    // Example: U+00E9 gives C3 A9, since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendPercentEscaped(std::string& out, std::string_view raw, bool (*mustEscape)(unsigned char byte))
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // "%" is always escaped, so percentUnescape can tell every escape apart from literal text.
        if (byte == '%' || mustEscape(byte)) {
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        } else {
            out += c;
        }
    }
}

std::optional<std::string> percentUnescape(std::string_view escaped)
{
    std::string out;
    out.reserve(escaped.size());
    for (std::size_t at = 0; at < escaped.size(); ++at) {
        if (escaped[at] != '%') {
            out += escaped[at];
            continue;
        }
        // The "%" needs two characters after it inside the text, so a trailing "%4" or a "%zz"
        // rejects the whole text instead of passing through.
        if (at + 2 >= escaped.size() || !std::isxdigit(static_cast<unsigned char>(escaped[at + 1]))
            || !std::isxdigit(static_cast<unsigned char>(escaped[at + 2])))
            return std::nullopt;
        out += static_cast<char>(hexDigitValue(escaped[at + 1]) * 16 + hexDigitValue(escaped[at + 2]));
        at += 2;
    }
    return out;
}

std::string mid(std::string_view text, int start, int count)
{
    // Example: mid("abcdef", 4, 10) gives "ef", and mid("abc", -2, 2) gives "ab".
    start = std::max(start, 0);
    count = std::max(count, 0);
    const int size = clampedSize(text);
    if (start >= size) {
        return {};
    }
    count = std::min(count, size - start);
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
}

std::string mid(std::string_view text, int start)
{
    return mid(text, start, std::numeric_limits<int>::max());
}

int find(std::string_view text, std::string_view pattern, int from)
{
    from = std::max(from, 0);
    const std::size_t at = text.find(pattern, static_cast<std::size_t>(from));
    // A match beyond the int range is reported as -1 as well, since its position cannot be
    // returned.
    if (at == std::string_view::npos || at > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return -1;
    }
    return static_cast<int>(at);
}

// After the last token position becomes -1, and a negative position yields empty text,
// so calling on past the end is harmless. A token ends at its first delimiter and
// position moves past that delimiter.
std::string tokenize(std::string_view text, std::string_view delimiters, int& position)
{
    const int size = clampedSize(text);
    if (position < 0 || position >= size) {
        position = -1;
        return {};
    }
    const auto start = static_cast<std::size_t>(position);
    if (delimiters.empty()) {
        // No delimiter can end the token: the rest is one token.
        position = size + 1;
        return std::string(text.substr(start));
    }
    // Example with "," as delimiter: on "a,,b" from position 0, the first call gives "a" and
    // position 2. The next call skips the second comma and gives "b" with position 4. A third call
    // finds position at the size and gives empty text with position -1.
    const std::size_t from = text.find_first_not_of(delimiters, start);
    if (from == std::string_view::npos) {
        position = -1;
        return {};
    }
    std::size_t until = text.find_first_of(delimiters, from);
    if (until == std::string_view::npos) {
        until = text.size();
    }
    // When the token runs to the end, position becomes size + 1, which the next call's range check
    // turns into -1.
    position = static_cast<int>(until) + 1;
    return std::string(text.substr(from, until - from));
}

std::string trimLeft(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) {
        ++begin;
    }
    return std::string(text.substr(begin));
}

std::string trimRight(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(0, end));
}

std::string trim(std::string_view text)
{
    return trimRight(trimLeft(text));
}

std::string toLower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool containsIgnoreCase(std::string_view text, std::string_view pattern)
{
    // An empty pattern is found at position 0, so every text contains it.
    return find(toLower(text), toLower(pattern)) >= 0;
}

std::u16string utf8ToUtf16(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        const char32_t cp = decodeOne(bytes, position);
        // Code points above the BMP become a surrogate pair. Example: U+1F600 has offset 0xF600,
        // giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (cp >= 0x10000) {
            const char32_t offset = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (offset >> 10));
            out += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// An unpaired surrogate cannot be written as UTF-8; it becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // A pair is joined only when a high surrogate is followed directly by a low one; any other
        // surrogate falls to the replacement branch.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::string sanitizeUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::size_t begin = position;
        const char32_t cp = decodeOne(bytes, position);
        // Well-formed sequences are copied byte for byte from the input rather than re-encoded.
        if (cp == kReplacement) {
            appendUtf8(out, cp);  // also rewrites a genuine U+FFFD to itself
        } else {
            out.append(bytes.substr(begin, position - begin));
        }
    }
    return out;
}

int hexDigitValue(char byte)
{
    if (byte >= '0' && byte <= '9') {
        return byte - '0';
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    return 0;
}

std::string encodeUrlPath(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // std::isalnum can accept high bytes in some locales; the byte < 0x80 test keeps every
        // non-ASCII byte escaped, so "é" (C3 A9) becomes "%C3%A9".
        const bool literal = std::isalnum(byte) != 0 || std::string_view("/-._~!$'()*,=:@").find(c) != std::string_view::npos;
        if (byte < 0x80 && literal) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string escapeXml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Bytes at or above 0x80 pass here, so multi-byte UTF-8 is kept; only the C0 controls
            // other than tab, LF and CR are dropped.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += c;
        }
    }
    return out;
}

std::int64_t parseDecimal(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate towards the sign so the most negative value needs no special case.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (negative) {
            // The check is made before multiplying. Example: "-9223372036854775808" reaches value
            // -922337203685477580 before the last digit 8. (kMin + 8) / 10 is the same number, so
            // the test passes, and value * 10 - 8 is exactly kMin. One more digit would saturate.
            if (value < (kMin + digit) / 10) {
                return kMin;
            }
            value = value * 10 - digit;
        } else {
            if (value > (kMax - digit) / 10) {
                return kMax;
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

}  // namespace velmora::text
