#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Base64 with the standard alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/").
class Base64 {
public:
    // Padded with "=" to a multiple of four characters.
    static std::string encode(std::string_view bytes);

    // Lenient decoding as the credential check needs it: decoding ends at the first "=",
    // and every byte outside the alphabet is skipped, so line breaks and blanks vanish. A
    // "+" that the request decoding already turned into a space is therefore lost, not
    // restored. Trailing bits that do not fill a byte are dropped. Never fails.
    static std::string decode(std::string_view text);
};

}  // namespace velmora
