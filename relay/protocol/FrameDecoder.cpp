/*
 * Splits a received byte stream into frames. parseFrame judges the 12-byte header at the front
 * and, once the whole payload is there, returns a view of it. FrameDecoder keeps bytes between
 * reads and moves an offset past each complete frame. A caller feeds bytes, then calls next()
 * until it answers NeedMore or Malformed; the next feed() discards the consumed bytes.
 */
#include "relay/protocol/FrameDecoder.h"

#include "relay/protocol/WireReader.h"

namespace velmora::relay {

namespace {

// The payload length each type allows, checked in the header so that a wrong one is
// refused before the payload is waited for.
bool lengthFits(FrameType type, std::uint32_t length)
{
    // OPEN is 8 bytes (u16 port, u32 address, u16 peer port); GOAWAY needs at least its u32 code
    // and CONTROL at least its kind byte.
    switch (type) {
    case FrameType::Window: return length == 4;
    case FrameType::Ping:
    case FrameType::Pong: return length == 8;
    case FrameType::GoAway: return length >= 4;
    case FrameType::Control: return length >= 1;
    case FrameType::Open: return length == 8;
    case FrameType::Data: return true;
    }
    return false;
}

FrameParse malformed(FrameFault fault)
{
    FrameParse result;
    result.status = FrameParse::Status::Malformed;
    result.fault = fault;
    return result;
}

}  // namespace

const char* describeFrameFault(FrameFault fault)
{
    switch (fault) {
    case FrameFault::None: return "none";
    case FrameFault::Version: return "unknown protocol version";
    case FrameFault::Type: return "unknown frame type";
    case FrameFault::Oversized: return "frame payload too large";
    case FrameFault::PayloadSize: return "payload length does not fit the frame type";
    case FrameFault::StreamZero: return "stream frame on stream 0";
    case FrameFault::LinkFrameOnStream: return "link frame on a stream";
    }
    return "unknown fault";
}

FrameParse parseFrame(std::string_view bytes)
{
    // Fewer than 12 bytes gives NeedMore, with nothing judged yet.
    if (bytes.size() < kFrameHeaderSize) {
        return {};
    }
    WireReader reader(bytes.substr(0, kFrameHeaderSize));
    const std::uint8_t version = reader.u8();
    const std::uint8_t typeNumber = reader.u8();
    const std::uint16_t flags = reader.u16();
    const std::uint32_t streamId = reader.u32();
    const std::uint32_t length = reader.u32();
    // The checks run in a fixed order, so a header with several faults reports the first of
    // version, type, size, type-specific length and stream.
    if (version != kProtocolVersion) {
        return malformed(FrameFault::Version);
    }
    if (typeNumber > kLastFrameType) {
        return malformed(FrameFault::Type);
    }
    const auto type = static_cast<FrameType>(typeNumber);
    if (length > kMaxFramePayload) {
        return malformed(FrameFault::Oversized);
    }
    if (!lengthFits(type, length)) {
        return malformed(FrameFault::PayloadSize);
    }
    if (isStreamFrame(type) && streamId == 0) {
        return malformed(FrameFault::StreamZero);
    }
    if (!isStreamFrame(type) && streamId != 0) {
        return malformed(FrameFault::LinkFrameOnStream);
    }
    // The size is at least 12 here, so the subtraction cannot wrap; a WINDOW header followed by 2
    // of its 4 payload bytes gives 14 - 12 = 2 < 4, so NeedMore.
    if (bytes.size() - kFrameHeaderSize < length) {
        return {};
    }
    FrameParse result;
    result.status = FrameParse::Status::Complete;
    result.length = kFrameHeaderSize + length;
    result.type = type;
    result.flags = flags;
    result.streamId = streamId;
    result.payload = bytes.substr(kFrameHeaderSize, length);
    return result;
}

void FrameDecoder::feed(std::string_view bytes)
{
    // Drop what was handed out before growing, so the buffer holds at most one partial
    // frame plus the new bytes.
    if (m_offset > 0) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

FrameParse FrameDecoder::next()
{
    // Malformed and NeedMore leave the offset where it is, so calling next() again gives the same
    // answer until more bytes are fed.
    FrameParse result = parseFrame(std::string_view(m_buffer).substr(m_offset));
    if (result.status == FrameParse::Status::Complete) {
        m_offset += result.length;
    }
    return result;
}

}  // namespace velmora::relay
