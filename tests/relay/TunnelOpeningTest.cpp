/*
 * Checks both ends of the tunnel's opening handshake. tunnelOpeningRequest builds the node's
 * upgrade request, and parseTunnelOpeningRequest turns it into a node name, the length of the head
 * and the last X-Forwarded-For entry, reporting NeedMore on any prefix and Malformed on bad input.
 * On the node's side parseTunnelOpeningResponse reads the status of the relay's answer and the
 * length of its head, so the frames that follow can be read from the right offset.
 */
#include "relay/protocol/TunnelOpening.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::relay {
namespace {

using Status = OpeningParse::Status;

TEST(TunnelOpeningTest, TheNodesRequestNamesItsNodeAndFramesFollowTheBlankLine)
{
    const std::string request = tunnelOpeningRequest("home-1", "relay.example:7443");
    EXPECT_EQ(request, "GET /home-1/ HTTP/1.1\r\nHost: relay.example:7443\r\n"
                       "Upgrade: velmora-tunnel/1\r\nConnection: Upgrade\r\n\r\n");
    const std::string wire = request + "FRAMES";
    // Every proper prefix, the empty one included, must give NeedMore, even a prefix that ends
    // between CR and LF.
    for (std::size_t split = 0; split < request.size(); ++split) {
        EXPECT_EQ(parseTunnelOpeningRequest(std::string_view(wire).substr(0, split)).status,
                  Status::NeedMore);
    }
    const OpeningParse parse = parseTunnelOpeningRequest(wire);
    ASSERT_EQ(parse.status, Status::Complete);
    EXPECT_EQ(parse.node, "home-1");
    // The length covers the head through its blank line, so what follows starts at the first
    // frame.
    EXPECT_EQ(wire.substr(parse.length), "FRAMES");
}

// A proxy writes header names as it likes and appends the address it saw to whatever the
// node sent: only the last entry of the last X-Forwarded-For line is the proxy's.
TEST(TunnelOpeningTest, TheAddressAProxyAddedIsTheLastForwardedEntry)
{
    const struct {
        const char* name;
        std::string headers;
        std::string address;
    } cases[] = {
        {"none", "", ""},
        {"proxy's line", "x-forwarded-for: 192.0.2.7\r\n", "192.0.2.7"},
        {"node's line, then the proxy's",
         "X-Forwarded-For: 10.9.9.9\r\nx-forwarded-for: 198.51.100.1, 2001:db8::5\r\n", "2001:db8::5"},
    };
    for (const auto& c : cases) {
        // Header names and the upgrade value are written in lower case here, and the head still
        // parses as complete.
        const OpeningParse parse = parseTunnelOpeningRequest(
            "GET /n/ HTTP/1.1\r\nupgrade: velmora-tunnel/1\r\nconnection: upgrade\r\n" + c.headers + "\r\n");
        ASSERT_EQ(parse.status, Status::Complete) << c.name;
        EXPECT_EQ(parse.forwardedFor, c.address) << c.name;
    }
}

TEST(TunnelOpeningTest, MalformedOpeningsAreRefused)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"POST", "POST /n/ HTTP/1.1\r\nUpgrade: velmora-tunnel/1\r\n\r\n"},
        {"no node", "GET // HTTP/1.1\r\nUpgrade: velmora-tunnel/1\r\n\r\n"},
        {"nested path", "GET /a/b/ HTTP/1.1\r\nUpgrade: velmora-tunnel/1\r\n\r\n"},
        {"dot-dot", "GET /../ HTTP/1.1\r\nUpgrade: velmora-tunnel/1\r\n\r\n"},
        {"no upgrade", "GET /n/ HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"other protocol", "GET /n/ HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"},
        {"header without colon", "GET /n/ HTTP/1.1\r\nUpgrade velmora-tunnel/1\r\n\r\n"},
        {"HTTP/1.0", "GET /n/ HTTP/1.0\r\nUpgrade: velmora-tunnel/1\r\n\r\n"},
        {"endless head", std::string(kMaxOpeningBytes, 'a')},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_EQ(parseTunnelOpeningRequest(bytes).status, Status::Malformed) << name;
    }
    // The upgrade value matches in any case and with blanks around it.
    EXPECT_EQ(parseTunnelOpeningRequest("GET /n/ HTTP/1.1\r\nupgrade:  VELMORA-TUNNEL/1 \r\n\r\n").status,
              Status::Complete);
}

TEST(TunnelOpeningTest, TheNodeReadsTheStatusOfTheAnswer)
{
    const std::string accepted = tunnelAcceptedResponse();
    const OpeningParse ok = parseTunnelOpeningResponse(accepted + "x");
    ASSERT_EQ(ok.status, Status::Complete);
    EXPECT_EQ(ok.statusCode, 101);
    // The length stops before the trailing "x", which belongs to what comes after the answer.
    EXPECT_EQ(ok.length, accepted.size());

    const OpeningParse busy = parseTunnelOpeningResponse(tunnelRefusedResponse(503, "draining"));
    ASSERT_EQ(busy.status, Status::Complete);
    EXPECT_EQ(busy.statusCode, 503);
    // A status line cut short needs more bytes, while an answer that is not HTTP at all is
    // Malformed.
    EXPECT_EQ(parseTunnelOpeningResponse("HTTP/1.1 10").status, Status::NeedMore);
    EXPECT_EQ(parseTunnelOpeningResponse("SSH-2.0-x\r\n\r\n").status, Status::Malformed);
}

}  // namespace
}  // namespace velmora::relay
