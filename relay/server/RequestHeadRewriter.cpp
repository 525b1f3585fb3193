/*
 * Rewrites the request stream of one public connection as it arrives, one step per call. Bytes are
 * appended by feed into a buffer whose consumed prefix is only dropped on the next feed, so the
 * views taken by available() stay valid only within one call to next. next dispatches on the
 * state: parseHead turns a complete head into a rewritten Head step and picks the body state from
 * its framing, and followBody walks Content-Length or chunk framing to pass body bytes on
 * unchanged until the state is back at Head. Any refusal moves to Failed, after which every call
 * refuses again.
 */
#include "relay/server/RequestHeadRewriter.h"

#include "core/Text.h"

#include <algorithm>
#include <vector>

namespace velmora::relay {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// A chunk-size line or trailer line longer than this is not a real client's.
constexpr std::size_t kMaxChunkLine = 4096;

bool isHexDigit(char c)
{
    // Setting bit 0x20 lower-cases an ASCII letter, so 'A'..'F' and 'a'..'f' share one range
    // check.
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

}  // namespace

std::string originFormOf(std::string_view target)
{
    // Origin form already: returned whole, query included.
    if (target.starts_with("/")) {
        return std::string(target);
    }
    const std::size_t schemeEnd = target.find("://");
    if (schemeEnd == std::string_view::npos) {
        return {};
    }
    const std::string_view scheme = target.substr(0, schemeEnd);
    if (!text::equalsIgnoreCase(scheme, "http") && !text::equalsIgnoreCase(scheme, "https")) {
        return {};
    }
    const std::string_view rest = target.substr(schemeEnd + 3);
    const std::size_t pathStart = rest.find_first_of("/?");
    if (pathStart == std::string_view::npos) {
        return "/";
    }
    if (rest[pathStart] == '?') {
        return "/" + std::string(rest.substr(pathStart));
    }
    return std::string(rest.substr(pathStart));
}

std::string nodeNameOf(std::string_view originForm)
{
    // "/" and "/?x" both give an empty node name, since the first segment ends at once.
    if (!originForm.starts_with("/")) {
        return {};
    }
    const std::string_view rest = originForm.substr(1);
    return std::string(rest.substr(0, rest.find_first_of("/?")));
}

RequestHeadRewriter::RequestHeadRewriter(std::size_t maxHeadBytes)
    : m_maxHeadBytes(maxHeadBytes), m_parser(maxHeadBytes)
{
}

void RequestHeadRewriter::feed(std::string_view bytes)
{
    // The consumed prefix is only erased here, so views handed out earlier must not outlive the
    // next feed.
    if (m_offset > 0) {
        m_input.erase(0, m_offset);
        m_offset = 0;
    }
    m_input.append(bytes);
}

RewriteStep RequestHeadRewriter::refuse(int status, std::string reason)
{
    // Failed is sticky: next answers every later call with a 400 refusal.
    m_state = State::Failed;
    RewriteStep step;
    step.kind = RewriteStep::Kind::Refuse;
    step.status = status;
    step.reason = std::move(reason);
    return step;
}

RewriteStep RequestHeadRewriter::next(std::size_t maxBytes)
{
    switch (m_state) {
    case State::Failed: return refuse(400, "stream already refused");
    case State::Head: return parseHead();
    default: return followBody(maxBytes);
    }
}

RewriteStep RequestHeadRewriter::parseHead()
{
    const std::string_view bytes = available();
    const HeadParse parse = m_parser.parse(bytes);
    if (parse.status == HeadParse::Status::Incomplete) {
        // A default step is NeedMore: wait for more bytes; nothing is consumed.
        return {};
    }
    if (parse.status == HeadParse::Status::Malformed) {
        // Only an oversize head gets 431; every other head fault is a 400.
        if (parse.fault == HeadFault::TooLarge) {
            return refuse(431, describeHeadFault(parse.fault));
        }
        return refuse(400, describeHeadFault(parse.fault));
    }
    const BodyFraming framing = bodyFramingOf(parse.head.fields);
    if (framing.fault != HeadFault::None) {
        return refuse(400, describeHeadFault(framing.fault));
    }
    const std::string path = originFormOf(parse.head.target);
    if (path.empty()) {
        return refuse(400, "target is neither a path nor an absolute address");
    }

    RewriteStep step;
    step.kind = RewriteStep::Kind::Head;
    step.node = nodeNameOf(path);
    // The raw head, line by line: empty lines before the request line are dropped, the
    // request line gets the path form of its target, the client's own x-vnhost lines go.
    const std::string_view head = bytes.substr(0, parse.length - kLineEnd.size());
    std::size_t lineStart = 0;
    bool requestLineSeen = false;
    while (lineStart < head.size()) {
        const std::size_t lineEnd = head.find(kLineEnd, lineStart);
        const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + kLineEnd.size();
        if (!requestLineSeen) {
            if (line.empty()) {
                continue;
            }
            requestLineSeen = true;
            step.bytes.append(parse.head.methodText).append(" ").append(path).append(" HTTP/");
            step.bytes.append(parse.head.version);
            step.bytes += kLineEnd;
            step.bytes += "x-vnhost: " + step.node;
            step.bytes += kLineEnd;
            continue;
        }
        // A line with no colon yields the whole line as its name, so it is kept.
        const std::string_view name = line.substr(0, line.find(':'));
        if (text::equalsIgnoreCase(name, "x-vnhost")) {
            continue;
        }
        step.bytes += line;
        step.bytes += kLineEnd;
    }
    // Closes the rewritten head with the blank line that was cut off above.
    step.bytes += kLineEnd;

    // The parser must be reset before the next head, since it is reused for every request on the
    // connection.
    m_offset += parse.length;
    m_parser.reset();
    switch (framing.kind) {
    case BodyFraming::Kind::None: m_state = State::Head; break;
    case BodyFraming::Kind::Length:
        m_remaining = static_cast<std::uint64_t>(framing.length);
        // "Content-Length: 0" has no body, so the next head follows directly.
        m_state = m_remaining > 0 ? State::Sized : State::Head;
        break;
    case BodyFraming::Kind::Chunked: m_state = State::ChunkSize; break;
    }
    return step;
}

RewriteStep RequestHeadRewriter::followBody(std::size_t maxBytes)
{
    RewriteStep step;
    step.kind = RewriteStep::Kind::Body;
    // A fault is reported on its own: the good bytes before it go out first, and the next
    // call, finding the same bytes again, refuses.
    const auto fault = [&](const char* reason) {
        // The offending bytes are not consumed, so the state stays as it was and the next call,
        // starting with an empty step, reaches the same bytes and refuses.
        return step.bytes.empty() ? refuse(400, reason) : step;
    };
    // Walks the framing over the bytes at hand, forwarding them as they are, until the body
    // ends, the bytes run out or the step is full.
    while (step.bytes.size() < maxBytes && m_state != State::Head) {
        const std::string_view bytes = available();
        const std::size_t room = maxBytes - step.bytes.size();
        if (m_state == State::Sized || m_state == State::ChunkData) {
            const std::size_t count = static_cast<std::size_t>(
                std::min<std::uint64_t>({m_remaining, bytes.size(), room}));
            if (count == 0) {
                break;
            }
            step.bytes.append(bytes.substr(0, count));
            m_offset += count;
            m_remaining -= count;
            if (m_remaining == 0) {
                // The end of a chunk's data must still be followed by its CRLF before the next
                // size line.
                m_state = m_state == State::Sized ? State::Head : State::ChunkDataEnd;
            }
            continue;
        }
        if (m_state == State::ChunkDataEnd) {
            // The CRLF is taken only whole, and only if both it has arrived and it fits in the
            // step.
            if (bytes.size() < kLineEnd.size() || room < kLineEnd.size()) {
                break;
            }
            if (!bytes.starts_with(kLineEnd)) {
                return fault("chunk data not followed by CRLF");
            }
            step.bytes.append(kLineEnd);
            m_offset += kLineEnd.size();
            m_state = State::ChunkSize;
            continue;
        }
        // A chunk-size line or a trailer line: handed on whole, so it needs room for all of it.
        const std::size_t lineEnd = bytes.find(kLineEnd);
        if (lineEnd == std::string_view::npos) {
            // More than kMaxChunkLine bytes buffered with no CRLF can never become a valid line,
            // so waiting longer is pointless.
            if (bytes.size() > kMaxChunkLine) {
                return fault("chunk line too long");
            }
            break;
        }
        if (lineEnd > kMaxChunkLine) {
            return fault("chunk line too long");
        }
        const std::size_t lineLength = lineEnd + kLineEnd.size();
        // A line that does not fit waits for the next step, unless the step is still empty: then
        // it goes in anyway, so a small maxBytes cannot stall the body for ever.
        if (lineLength > room && !step.bytes.empty()) {
            break;
        }
        const std::string_view line = bytes.substr(0, lineEnd);
        if (m_state == State::ChunkSize) {
            const std::size_t digits = static_cast<std::size_t>(
                std::find_if_not(line.begin(), line.end(), isHexDigit) - line.begin());
            // After the digits only an extension (";...") may follow; 15 hex digits cannot
            // overflow.
            if (digits == 0 || digits > 15 ||
                (digits < line.size() && line[digits] != ';' && line[digits] != ' ' &&
                 line[digits] != '\t')) {
                return fault("malformed chunk size");
            }
            // "1a;name=x" has two hex digits and gives 26 data bytes; "0" moves to the trailers.
            m_remaining = std::stoull(std::string(line.substr(0, digits)), nullptr, 16);
            m_state = m_remaining == 0 ? State::Trailers : State::ChunkData;
        } else if (line.empty()) {
            m_state = State::Head;  // the blank line after the trailers ends the body
        } else if (line.find(':') == std::string_view::npos || line.find('\r') != std::string_view::npos) {
            return fault("malformed trailer line");
        }
        // The line goes out with its CRLF, exactly as received.
        step.bytes.append(bytes.substr(0, lineLength));
        m_offset += lineLength;
    }
    if (step.bytes.empty()) {
        // Nothing handed out: NeedMore, unless the body has just ended, in which case the next
        // head is tried at once.
        return m_state == State::Head ? parseHead() : RewriteStep{};
    }
    return step;
}

}  // namespace velmora::relay
