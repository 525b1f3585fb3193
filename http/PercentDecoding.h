#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Percent-decoding of one part of a request, applied once, after the part has been split
// off on the raw bytes. Every part a client sends is decoded by exactly one of these.
//
// Both refuse (nullopt) a part that is malformed or that would carry a control character
// once decoded: a "%" not followed by two hexadecimal digits, or a decoded byte below 0x20
// or 0x7F. Such bytes have no business in a name or a value, and letting them through
// is how a target turns into extra header lines. Invalid UTF-8 in the result becomes
// U+FFFD, as everywhere else in the program.

// A path, or the path inside a header that names a resource (Destination, an "If" tag):
// "+" is a plus sign.
[[nodiscard]] std::optional<std::string> decodePathPart(std::string_view raw);

// A query name or value (after splitting on "&" and "="), or a form field: "+" is a space.
[[nodiscard]] std::optional<std::string> decodeQueryPart(std::string_view raw);

}  // namespace velmora
