#pragma once

#include "http/HttpRequest.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// The whole request head is percent-decoded before it is split: "+" becomes a space,
// "%XX" one byte (invalid digits count as 0, values below 0x0A vanish), decoding stops at
// the first zero byte, and invalid UTF-8 in the result becomes U+FFFD.
std::string percentDecodeHead(std::string_view bytes);

struct RequestLine {
    std::string methodText;
    std::string rawTarget;  // empty when " HTTP/1" is missing
};

// The request line is the decoded head up to the first CRLF.
RequestLine parseRequestLine(const std::string& head);

// Header lines after the request line that contain ":": the name before the first ":",
// lower-cased, and the value from two characters after it (one separating space assumed).
std::vector<std::pair<std::string, std::string>> parseHeaderLines(const std::string& head);

// Fills uri, sessionId (";sessid=..."), path, query and params from the raw target.
void splitTarget(const std::string& rawTarget, HttpRequest& request);

}  // namespace velmora
