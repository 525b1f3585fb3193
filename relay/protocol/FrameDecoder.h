#pragma once

#include "relay/protocol/Frame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::relay {

// Why a frame is malformed. Every fault is a protocol error: the receiver sends GOAWAY 9
// and closes the link.
enum class FrameFault {
    None,
    Version,          // not version 1
    Type,             // a type number this version does not know
    Oversized,        // length above kMaxFramePayload
    PayloadSize,      // a length the type cannot have (WINDOW not 4, PING not 8, ...)
    StreamZero,       // DATA, WINDOW or OPEN on stream 0
    LinkFrameOnStream,  // PING, PONG, GOAWAY or CONTROL on a stream other than 0
};

const char* describeFrameFault(FrameFault fault);

struct FrameParse {
    enum class Status { NeedMore, Malformed, Complete };
    Status status = Status::NeedMore;
    FrameFault fault = FrameFault::None;
    // Complete: the bytes the frame took, header included.
    std::size_t length = 0;
    FrameType type = FrameType::Data;
    std::uint16_t flags = 0;
    std::uint32_t streamId = 0;
    // Complete: a view into the bytes handed in.
    std::string_view payload;
};

// Parses one frame from the front of bytes. The header is judged as soon as its 12 bytes
// are there, so a bad frame is refused before its payload arrives.
[[nodiscard]] FrameParse parseFrame(std::string_view bytes);

// Collects received bytes and hands out whole frames. The payload view of a frame stays
// valid until the next call of feed().
class FrameDecoder {
public:
    void feed(std::string_view bytes);
    [[nodiscard]] FrameParse next();
    // Bytes received and not yet handed out as frames.
    std::size_t buffered() const { return m_buffer.size() - m_offset; }

private:
    std::string m_buffer;
    std::size_t m_offset = 0;
};

}  // namespace velmora::relay
