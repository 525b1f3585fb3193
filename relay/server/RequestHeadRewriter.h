#pragma once

#include "http/RequestParser.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace velmora::relay {

// One step of the bytes a public client sent, as they go to the node.
struct RewriteStep {
    enum class Kind {
        NeedMore,  // nothing more can be handed out until more bytes arrive
        Head,      // a request head, rewritten; node names its first path segment
        Body,      // request body bytes (chunk framing included), forwarded unchanged
        Refuse,    // the client's bytes cannot be relayed; answer status and close
    };
    Kind kind = Kind::NeedMore;
    std::string bytes;
    std::string node;
    int status = 0;       // Refuse: 400 or 431
    std::string reason;   // Refuse: a few words for the log
};

// Follows the requests of one public connection so that every head is seen and rewritten,
// however the bytes are cut up: the target is reduced to its path (absolute form becomes
// origin form), every x-vnhost line the client sent is dropped, and exactly one
// "x-vnhost: <node>" goes in after the request line. Bodies are followed by their framing
// (Content-Length or chunked) only to find where the next head starts. The head is judged
// by the same parser the node uses, so that the relay and the node can never disagree about
// where a request ends; a head with two framings, or two Content-Length fields, is refused.
class RequestHeadRewriter {
public:
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;

    explicit RequestHeadRewriter(std::size_t maxHeadBytes = kMaxHeadBytes);

    void feed(std::string_view bytes);
    // The next step; a Body step holds at most maxBytes bytes.
    [[nodiscard]] RewriteStep next(std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

    // True between requests: the last body has ended and no head is complete yet.
    bool awaitingHead() const { return m_state == State::Head; }
    // Bytes received and not handed out.
    std::size_t buffered() const { return m_input.size() - m_offset; }

private:
    enum class State { Head, Sized, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Failed };

    RewriteStep parseHead();
    RewriteStep followBody(std::size_t maxBytes);
    RewriteStep refuse(int status, std::string reason);
    std::string_view available() const { return std::string_view(m_input).substr(m_offset); }

    std::size_t m_maxHeadBytes;
    RequestHeadParser m_parser;
    State m_state = State::Head;
    std::string m_input;
    std::size_t m_offset = 0;
    std::uint64_t m_remaining = 0;  // body bytes left in the sized body or the current chunk
};

// The path of a request target: origin form as it is, absolute form ("http://host/p")
// reduced to its path ("/p", or "/" when there is none). Empty when it is neither
// (authority form, "*").
[[nodiscard]] std::string originFormOf(std::string_view target);
// The first segment of an origin-form target: "/home/a?b" gives "home".
[[nodiscard]] std::string nodeNameOf(std::string_view originForm);

}  // namespace velmora::relay
