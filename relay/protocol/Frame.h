#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::relay {

// Every frame starts with a 12-byte big-endian header: version u8, type u8, flags u16,
// stream id u32, payload length u32.
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr std::size_t kFrameHeaderSize = 12;
inline constexpr std::uint32_t kMaxFramePayload = 16384;

enum class FrameType : std::uint8_t {
    Data = 0,     // stream bytes; FIN ends the sender's direction, RST aborts the stream
    Window = 1,   // u32 credit increment; with RST: the node refuses an OPEN
    Ping = 2,     // u64 opaque, echoed by Pong
    Pong = 3,
    GoAway = 4,   // u32 error code, optional UTF-8 reason; the sender closes after it
    Control = 5,  // login and listening, see ControlMessage.h
    Open = 6,     // relay to node: a new stream for an internet connection
};
inline constexpr std::uint8_t kLastFrameType = 6;

inline constexpr std::uint16_t kFlagFin = 0x1;
inline constexpr std::uint16_t kFlagRst = 0x2;

// Types that belong to one stream (never stream 0) and types that belong to the link
// (only stream 0).
[[nodiscard]] constexpr bool isStreamFrame(FrameType type)
{
    return type == FrameType::Data || type == FrameType::Window || type == FrameType::Open;
}

const char* frameTypeName(FrameType type);

struct Frame {
    FrameType type = FrameType::Data;
    std::uint16_t flags = 0;
    std::uint32_t streamId = 0;
    std::string payload;
    bool operator==(const Frame&) const = default;
};

// Appends one frame. The payload must not exceed kMaxFramePayload; callers split stream
// data into frames of at most that size.
void appendFrame(std::string& out, FrameType type, std::uint16_t flags, std::uint32_t streamId,
                 std::string_view payload);
void appendFrameHeader(std::string& out, FrameType type, std::uint16_t flags,
                       std::uint32_t streamId, std::uint32_t length);
[[nodiscard]] std::string encodeFrame(const Frame& frame);

}  // namespace velmora::relay
