/*
 * Tests the link framing. A frame is a twelve-byte header followed by its payload. FrameDecoder
 * must rebuild the same frames however the bytes are split across feeds, and parseFrame must
 * refuse a bad header from the header alone. Frames are built with encodeFrame, fed to a
 * FrameDecoder, and pulled out with next() until it asks for more. The payload helpers must
 * round-trip their values and refuse payloads of the wrong length.
 */
#include "relay/protocol/FrameDecoder.h"

#include "relay/protocol/FramePayloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::relay {
namespace {

// A raw header, so that tests can write what no encoder would.
std::string rawHeader(std::uint8_t version, std::uint8_t type, std::uint16_t flags,
                      std::uint32_t streamId, std::uint32_t length)
{
    // Layout: one byte of version, one of type, then the flags high byte first. Stream id and
    // length follow as four bytes each, most significant first, so length 5 ends in 00 00 00 05.
    std::string out;
    out.push_back(static_cast<char>(version));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(flags >> 8));
    out.push_back(static_cast<char>(flags));
    for (std::uint32_t value : {streamId, length}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>(value >> shift));
        }
    }
    return out;
}

// Covers Control, Open, Window, Data, Ping and GoAway frames, the RST and FIN flags and an empty
// payload. It also includes a payload of exactly kMaxFramePayload bytes, the largest allowed,
// since one more byte is Oversized.
std::vector<Frame> sampleFrames()
{
    return {
        {FrameType::Control, 0, 0, std::string("\x03\x1f\x90", 3)},
        {FrameType::Open, 0, 1, encodeOpen({8080, 0x7F000001, 50123})},
        {FrameType::Window, kFlagRst, 1, encodeWindow(0)},
        {FrameType::Data, 0, 1, "GET /node/ HTTP/1.1\r\n\r\n"},
        {FrameType::Data, kFlagFin, 1, ""},
        {FrameType::Data, 0, 3, std::string(kMaxFramePayload, 'x')},
        {FrameType::Ping, 0, 0, encodePing(0x0102030405060708ULL)},
        {FrameType::GoAway, 0, 0, encodeGoAway({10, "draining"})},
    };
}

// Stops at the first result that is not Complete. That result must be NeedMore, otherwise the test
// fails and prints the described fault.
std::vector<Frame> drain(FrameDecoder& decoder)
{
    std::vector<Frame> frames;
    for (;;) {
        const FrameParse parse = decoder.next();
        if (parse.status != FrameParse::Status::Complete) {
            EXPECT_EQ(parse.status, FrameParse::Status::NeedMore) << describeFrameFault(parse.fault);
            return frames;
        }
        frames.push_back({parse.type, parse.flags, parse.streamId, std::string(parse.payload)});
    }
}

TEST(FrameDecoderTest, SplitAtEveryByteGivesTheSameFrames)
{
    const std::vector<Frame> frames = sampleFrames();
    std::string wire;
    for (const Frame& frame : frames) {
        wire += encodeFrame(frame);
    }
    // The split runs from 0 to wire.size() inclusive, so an empty first feed and an empty second
    // feed are both tried, along with every cut inside a header or a payload. A buffered() of zero
    // at the end shows nothing was left over.
    for (std::size_t split = 0; split <= wire.size(); ++split) {
        FrameDecoder decoder;
        decoder.feed(std::string_view(wire).substr(0, split));
        std::vector<Frame> seen = drain(decoder);
        decoder.feed(std::string_view(wire).substr(split));
        for (Frame& frame : drain(decoder)) {
            seen.push_back(std::move(frame));
        }
        ASSERT_EQ(seen, frames) << "split at " << split;
        EXPECT_EQ(decoder.buffered(), 0U);
    }
}

TEST(FrameDecoderTest, OneByteAtATime)
{
    const std::vector<Frame> frames = sampleFrames();
    std::string wire;
    for (const Frame& frame : frames) {
        wire += encodeFrame(frame);
    }
    FrameDecoder decoder;
    std::vector<Frame> seen;
    // Draining after every single byte means most calls to next() see an incomplete frame and must
    // return NeedMore without losing bytes.
    for (char byte : wire) {
        decoder.feed(std::string_view(&byte, 1));
        for (Frame& frame : drain(decoder)) {
            seen.push_back(std::move(frame));
        }
    }
    EXPECT_EQ(seen, frames);
}

TEST(FrameDecoderTest, MalformedHeadersAreRefusedBeforeTheirPayload)
{
    struct Case {
        const char* name;
        std::string header;
        FrameFault fault;
    };
    // The cases imply the rules. Version must be 1 and types 0 to 6 are known. Data, window and
    // open (types 0, 1 and 6) need a nonzero stream, while ping, pong, goaway and control (types 2
    // to 5) need stream 0. Window takes exactly 4 bytes, ping 8, and open more than 6, and control
    // may not be empty. "type 255" sits on stream 0, so the type check alone must catch it.
    const std::vector<Case> cases = {
        {"version 2", rawHeader(2, 0, 0, 1, 1), FrameFault::Version},
        {"version 0", rawHeader(0, 0, 0, 1, 1), FrameFault::Version},
        {"unknown type", rawHeader(1, 7, 0, 1, 1), FrameFault::Type},
        {"type 255", rawHeader(1, 255, 0, 0, 1), FrameFault::Type},
        {"oversized data", rawHeader(1, 0, 0, 1, kMaxFramePayload + 1), FrameFault::Oversized},
        {"huge length", rawHeader(1, 0, 0, 1, 0xFFFFFFFF), FrameFault::Oversized},
        {"data on stream 0", rawHeader(1, 0, 0, 0, 5), FrameFault::StreamZero},
        {"window on stream 0", rawHeader(1, 1, 0, 0, 4), FrameFault::StreamZero},
        {"open on stream 0", rawHeader(1, 6, 0, 0, 8), FrameFault::StreamZero},
        {"control on a stream", rawHeader(1, 5, 0, 3, 3), FrameFault::LinkFrameOnStream},
        {"ping on a stream", rawHeader(1, 2, 0, 1, 8), FrameFault::LinkFrameOnStream},
        {"pong on a stream", rawHeader(1, 3, 0, 1, 8), FrameFault::LinkFrameOnStream},
        {"goaway on a stream", rawHeader(1, 4, 0, 1, 4), FrameFault::LinkFrameOnStream},
        {"short window", rawHeader(1, 1, 0, 1, 3), FrameFault::PayloadSize},
        {"long ping", rawHeader(1, 2, 0, 0, 9), FrameFault::PayloadSize},
        {"goaway without code", rawHeader(1, 4, 0, 0, 2), FrameFault::PayloadSize},
        {"empty control", rawHeader(1, 5, 0, 0, 0), FrameFault::PayloadSize},
        {"short open", rawHeader(1, 6, 0, 1, 6), FrameFault::PayloadSize},
    };
    for (const Case& c : cases) {
        // Only the header has arrived: the fault is known without the payload.
        const FrameParse parse = parseFrame(c.header);
        EXPECT_EQ(parse.status, FrameParse::Status::Malformed) << c.name;
        EXPECT_EQ(parse.fault, c.fault) << c.name;
    }
}

TEST(FrameDecoderTest, AMalformedFrameAfterGoodOnesStopsTheDecoder)
{
    FrameDecoder decoder;
    // A valid ping is followed by a data header on stream 0. The good frame must come out first,
    // and only the next call reports the fault.
    decoder.feed(encodeFrame({FrameType::Ping, 0, 0, encodePing(1)}) + rawHeader(1, 0, 0, 0, 1));
    EXPECT_EQ(decoder.next().status, FrameParse::Status::Complete);
    const FrameParse bad = decoder.next();
    EXPECT_EQ(bad.status, FrameParse::Status::Malformed);
    EXPECT_EQ(bad.fault, FrameFault::StreamZero);
}

TEST(FramePayloadsTest, FixedPayloadsRoundTripAndRefuseWrongShapes)
{
    EXPECT_EQ(decodeWindow(encodeWindow(0xDEADBEEF)), 0xDEADBEEFU);
    EXPECT_EQ(decodePing(encodePing(0x1122334455667788ULL)), 0x1122334455667788ULL);
    const GoAway goAway{9, "frame payload too large"};
    EXPECT_EQ(decodeGoAway(encodeGoAway(goAway)), goAway);
    EXPECT_EQ(decodeGoAway(encodeGoAway({10, ""})), (GoAway{10, ""}));
    const OpenRequest open{80, 0xC0A80001, 65535};
    // The round trip compares all three fields of OpenRequest, including the maximum 16-bit value
    // 65535.
    EXPECT_EQ(decodeOpen(encodeOpen(open)), open);
    // The peer address travels in network order.
    EXPECT_EQ(encodeOpen(open).substr(2, 4), std::string("\xC0\xA8\x00\x01", 4));

    // Each of these is one byte short of or one byte over the fixed size its decoder expects. An
    // empty result converts to false.
    EXPECT_FALSE(decodeWindow("abc"));
    EXPECT_FALSE(decodeWindow("abcde"));
    EXPECT_FALSE(decodePing("1234567"));
    EXPECT_FALSE(decodeGoAway("abc"));
    EXPECT_FALSE(decodeOpen("1234567"));
}

}  // namespace
}  // namespace velmora::relay
