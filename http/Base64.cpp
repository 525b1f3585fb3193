/*
 * Encoding turns each full group of three bytes into four characters through the alphabet, then
 * pads a one- or two-byte tail with "=". Decoding runs the other way through a 256-entry table
 * built at compile time: six-bit values are shifted into a bit buffer, and a byte is emitted
 * whenever at least eight bits are waiting.
 */
#include "http/Base64.h"

#include <array>
#include <cstdint>

namespace velmora {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of each byte, or -1 for bytes outside the alphabet.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

}  // namespace

std::string Base64::encode(std::string_view bytes)
{
    std::string out;
    // Every started group of three bytes yields four characters; for example, 4 bytes reserve (6 /
    // 3) * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                    static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0)
        return out;
    // A one-byte tail yields two characters then "=="; a two-byte tail yields three characters
    // then "=".
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2)
        group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
    return out;
}

std::string Base64::decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        const int value = kValues[static_cast<unsigned char>(c)];
        if (value < 0)
            continue;
        // Older bits shift out of the unsigned word harmlessly: bitCount is below 8 before each
        // step, so at most 14 low bits are ever read.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            // Example: for "TWE", 'W' brings 12 bits and emits 'M' with 4 left, and 'E' brings 10
            // and emits 'a', leaving 2 bits that are dropped.
            out += static_cast<char>((bits >> bitCount) & 0xFF);
        }
    }
    return out;
}

}  // namespace velmora
