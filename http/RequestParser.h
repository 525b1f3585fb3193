#pragma once

#include "http/HttpRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The request head is split on its raw bytes first; only then is each part of the target
// decoded, once, by the decoder made for it. Header names and values are never
// percent-decoded. Nothing a client encodes can therefore become a line break, a header
// or a separator.

// What is wrong with a head that is refused. Every kind is answered 400 and ends the
// connection, except TooLarge, which is answered 400 as well but may come before the end
// of the head has been seen.
enum class HeadFault {
    None,
    TooLarge,                     // no blank line within the size limit
    RequestLine,                  // not exactly "METHOD SP TARGET SP HTTP/1.x"
    HeaderLine,                   // no colon, a bad name, a folded line or a control byte
    Target,                       // a part of the target does not decode
    BadContentLength,             // not a plain decimal number
    DoubledContentLength,         // more than one field, even with equal values
    LengthWithTransferEncoding,   // both framings at once
    UnsupportedTransferEncoding,  // anything but exactly "chunked"
};

// A few words for the request log line.
const char* describeHeadFault(HeadFault fault);

// The parts of a parsed head borrow from the bytes handed to RequestHeadParser::parse():
// they are valid only as long as those bytes are, and the caller copies what it keeps.
// Only header names are text of their own, because they are lower-cased.
struct HeaderField {
    std::string name;        // lower case
    std::string_view value;  // without the optional whitespace around it; borrowed
    bool operator==(const HeaderField&) const = default;
};

struct RequestHead {
    std::string_view methodText;  // borrowed
    std::string_view target;      // raw, as received; borrowed
    std::string_view version;     // "1.0", "1.1": the digits after "HTTP/"; borrowed
    std::vector<HeaderField> fields;  // in order, repeated names included
    bool operator==(const RequestHead&) const = default;
};

struct HeadParse {
    enum class Status { Incomplete, Malformed, Parsed };
    Status status = Status::Incomplete;
    HeadFault fault = HeadFault::None;
    // Parsed: the bytes of the head, its blank line included; what follows is body or the
    // next request.
    std::size_t length = 0;
    RequestHead head;
};

// Parses one request head from the bytes received so far, which are handed in again,
// grown, after every Incomplete answer. A Parsed head's views point into bytes. Empty lines before the request line are skipped.
// The parser remembers how far it has searched, so a head that arrives one byte at a time
// is not scanned over and over; use a fresh parser (or reset()) for the next request.
class RequestHeadParser {
public:
    static constexpr std::size_t kDefaultMaxBytes = 64 * 1024;

    explicit RequestHeadParser(std::size_t maxBytes = kDefaultMaxBytes) : m_maxBytes(maxBytes) {}

    [[nodiscard]] HeadParse parse(std::string_view bytes);
    void reset();

private:
    std::size_t m_maxBytes;
    std::size_t m_searchFrom = 0;
    std::size_t m_lineEnd = std::string_view::npos;
};

// The body framing the header fields declare.
struct BodyFraming {
    enum class Kind { None, Length, Chunked };
    Kind kind = Kind::None;
    std::int64_t length = 0;
    HeadFault fault = HeadFault::None;
};

[[nodiscard]] BodyFraming bodyFramingOf(const std::vector<HeaderField>& fields);

// Fills uri (the raw target), path, sessionId (";sessid=" in the path), query (the raw
// text after the first "?") and params (each name and value decoded after the split on
// "&" and "="; empty tokens are skipped; a token without "=" has an empty name). False
// when a part does not decode; the request is then refused.
[[nodiscard]] bool decodeTarget(std::string_view rawTarget, HttpRequest& request);

}  // namespace velmora
