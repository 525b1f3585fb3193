/*
 * Encodes and decodes the fixed-shape payloads of WINDOW, PING, GOAWAY and OPEN with WireWriter
 * and WireReader; each decoder reads the same fields in the same order as its encoder.
 */
#include "relay/protocol/FramePayloads.h"

#include "relay/protocol/WireReader.h"
#include "relay/protocol/WireWriter.h"

namespace velmora::relay {

std::string encodeWindow(std::uint32_t increment)
{
    std::string out;
    WireWriter(out).u32(increment);
    return out;
}

std::optional<std::uint32_t> decodeWindow(std::string_view payload)
{
    WireReader reader(payload);
    const std::uint32_t increment = reader.u32();
    // complete() refuses a payload that has bytes left over as well as one that is too short.
    if (!reader.complete()) {
        return std::nullopt;
    }
    return increment;
}

std::string encodePing(std::uint64_t opaque)
{
    std::string out;
    WireWriter(out).u64(opaque);
    return out;
}

std::optional<std::uint64_t> decodePing(std::string_view payload)
{
    WireReader reader(payload);
    const std::uint64_t opaque = reader.u64();
    if (!reader.complete()) {
        return std::nullopt;
    }
    return opaque;
}

std::string encodeGoAway(const GoAway& goAway)
{
    std::string out;
    WireWriter writer(out);
    writer.u32(goAway.code);
    writer.bytes(goAway.reason);
    return out;
}

std::optional<GoAway> decodeGoAway(std::string_view payload)
{
    WireReader reader(payload);
    GoAway goAway;
    goAway.code = reader.u32();
    // The reason takes every byte after the code, so nothing can be left over; only a failed read,
    // such as a payload under 4 bytes, is refused.
    goAway.reason = std::string(reader.rest());
    if (reader.failed()) {
        return std::nullopt;
    }
    return goAway;
}

std::string encodeOpen(const OpenRequest& open)
{
    std::string out;
    WireWriter writer(out);
    // OPEN is 8 bytes: the port, then the peer address as a big-endian u32, then the peer port.
    writer.u16(open.port);
    writer.u32(open.peerAddress);
    writer.u16(open.peerPort);
    return out;
}

std::optional<OpenRequest> decodeOpen(std::string_view payload)
{
    WireReader reader(payload);
    OpenRequest open;
    open.port = reader.u16();
    open.peerAddress = reader.u32();
    open.peerPort = reader.u16();
    if (!reader.complete()) {
        return std::nullopt;
    }
    return open;
}

}  // namespace velmora::relay
