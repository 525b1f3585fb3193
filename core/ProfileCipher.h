#pragma once
// Encipherment of the profile values that hold credentials. The stored form is lower-case
// hexadecimal of Blowfish-ECB over "Cfx_" + value, padded with spaces to whole blocks,
// under the program's fixed key. It hides credentials from a casual look at the file;
// it is not protection against anyone who has this program.

#include <string>
#include <string_view>

namespace velmora {

// Empty text stays empty. Otherwise 16 hexadecimal digits per 8-byte block.
std::string encryptProfileValue(std::string_view value);

// The inverse of encryptProfileValue, without surrounding white space. Every
// failure (empty, odd or damaged text, no "Cfx_" mark) reads as empty text, so a
// hand-edited value is simply absent. Only the first 511 characters are considered.
std::string decryptProfileValue(std::string_view stored);

// The longest value whose enciphered form still fits in those 511 characters.
inline constexpr std::size_t kMaxEncipheredValueBytes = 244;

}  // namespace velmora
