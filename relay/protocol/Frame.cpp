/*
 * Writes frames in the 12-byte header layout of Frame.h: appendFrameHeader writes the header
 * alone, appendFrame puts the payload after it, and encodeFrame builds one frame in a fresh
 * string.
 */
#include "relay/protocol/Frame.h"

#include "relay/protocol/WireWriter.h"

namespace velmora::relay {

const char* frameTypeName(FrameType type)
{
    switch (type) {
    case FrameType::Data: return "DATA";
    case FrameType::Window: return "WINDOW";
    case FrameType::Ping: return "PING";
    case FrameType::Pong: return "PONG";
    case FrameType::GoAway: return "GOAWAY";
    case FrameType::Control: return "CONTROL";
    case FrameType::Open: return "OPEN";
    }
    // Reached for a value cast to FrameType that no enumerator names.
    return "UNKNOWN";
}

void appendFrameHeader(std::string& out, FrameType type, std::uint16_t flags,
                       std::uint32_t streamId, std::uint32_t length)
{
    WireWriter writer(out);
    writer.u8(kProtocolVersion);
    writer.u8(static_cast<std::uint8_t>(type));
    writer.u16(flags);
    writer.u32(streamId);
    writer.u32(length);
}

void appendFrame(std::string& out, FrameType type, std::uint16_t flags, std::uint32_t streamId,
                 std::string_view payload)
{
    // The size goes into the header as a u32; the caller keeps it within kMaxFramePayload, 16384.
    appendFrameHeader(out, type, flags, streamId, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
}

std::string encodeFrame(const Frame& frame)
{
    std::string out;
    // One allocation: the 12 header bytes plus the payload.
    out.reserve(kFrameHeaderSize + frame.payload.size());
    appendFrame(out, frame.type, frame.flags, frame.streamId, frame.payload);
    return out;
}

}  // namespace velmora::relay
