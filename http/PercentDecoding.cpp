/*
 * Turns one raw request part into text in a single pass: each "%XY" becomes the byte 16*X+Y, and
 * "+" becomes a space only for query parts. A malformed escape or a decoded control byte makes the
 * whole part nullopt. Text holding any byte at or above 0x80 is then passed through
 * text::sanitizeUtf8.
 */
#include "http/PercentDecoding.h"

#include "core/Text.h"

#include <cctype>

namespace velmora {

namespace {

enum class PlusSign { Literal, Space };

std::optional<std::string> decodePart(std::string_view raw, PlusSign plus)
{
    std::string decoded;
    decoded.reserve(raw.size());
    bool ascii = true;
    for (std::size_t index = 0; index < raw.size(); ++index) {
        unsigned char byte = static_cast<unsigned char>(raw[index]);
        if (byte == '%') {
            // A "%" needs two more bytes before the end: in "%4", index 0 plus 2 is not below the
            // size 2, so the part is refused.
            if (index + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[index + 1]))
                || !std::isxdigit(static_cast<unsigned char>(raw[index + 2])))
                return std::nullopt;
            byte = static_cast<unsigned char>(16 * text::hexDigitValue(raw[index + 1])
                                              + text::hexDigitValue(raw[index + 2]));
            index += 2;
        } else if (byte == '+' && plus == PlusSign::Space) {
            byte = ' ';
        }
        if (byte < 0x20 || byte == 0x7F)
            return std::nullopt;
        ascii = ascii && byte < 0x80;
        decoded += static_cast<char>(byte);
    }
    // Plain ASCII is valid UTF-8 as it is; only other text is looked at again.
    if (ascii)
        return decoded;
    return text::sanitizeUtf8(decoded);
}

}  // namespace

std::optional<std::string> decodePathPart(std::string_view raw)
{
    return decodePart(raw, PlusSign::Literal);
}

std::optional<std::string> decodeQueryPart(std::string_view raw)
{
    return decodePart(raw, PlusSign::Space);
}

}  // namespace velmora
