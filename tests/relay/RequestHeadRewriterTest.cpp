/*
 * Drives RequestHeadRewriter through whole request streams: it finds each request head, puts an
 * x-vnhost line naming the node from the first path segment right after the request line, drops
 * any x-vnhost the client sent, passes bodies through by Content-Length or chunked framing, and
 * refuses malformed or ambiguous input with a status. transcript feeds pieces and drains steps
 * until the rewriter needs more, so the main test can check that every case gives the same result
 * whole and split at every byte. Other tests pin the 431 limit, the body credit and the target
 * helpers.
 */
#include "relay/server/RequestHeadRewriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::relay {
namespace {

// What the node would receive: heads marked with the node they are routed to, bodies as
// they are, and a refusal with its status. Consecutive body steps run together, so the
// transcript does not depend on how the bytes were cut.
std::string transcript(const std::vector<std::string_view>& pieces)
{
    // Default size limit; the oversize test passes its own.
    RequestHeadRewriter rewriter;
    std::string out;
    for (std::string_view piece : pieces) {
        rewriter.feed(piece);
        for (;;) {
            // A credit of 7 lets at most 7 body bytes out per step, so longer bodies leave in
            // several steps that the transcript simply joins.
            const RewriteStep step = rewriter.next(7);
            // Every byte of this piece has been consumed; the loop moves on and feeds the next
            // piece.
            if (step.kind == RewriteStep::Kind::NeedMore) {
                break;
            }
            if (step.kind == RewriteStep::Kind::Refuse) {
                // A refusal ends the transcript; bytes after it are never looked at.
                return out + "<refuse " + std::to_string(step.status) + ">";
            }
            if (step.kind == RewriteStep::Kind::Head) {
                // Only a head step carries a node name; body steps add their bytes without a
                // marker.
                out += "<head " + step.node + ">";
            }
            out += step.bytes;
        }
    }
    return out;
}

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(RequestHeadRewriterTest, RewritesEveryHeadHoweverTheBytesAreCut)
{
    // In the sized case, Content-Length 5 claims "x-vnh" as body, so it passes through untouched
    // even though it looks like the start of a header. In the chunked case, 1A is 26 in hex, the
    // trailer's X-VnHost stays inside the body, and only the next head is rewritten. In the last
    // case the size 1 lets "a" through before "b" stands where CRLF must be.
    const std::vector<Case> cases = {
        {"plain GET",
         "GET /home/MyStorage/a.txt HTTP/1.1\r\nHost: r\r\n\r\n",
         "<head home>GET /home/MyStorage/a.txt HTTP/1.1\r\nx-vnhost: home\r\nHost: r\r\n\r\n"},
        {"absolute-form target",
         "GET http://relay.example:8080/home/x?y=1 HTTP/1.1\r\nHost: r\r\n\r\n",
         "<head home>GET /home/x?y=1 HTTP/1.1\r\nx-vnhost: home\r\nHost: r\r\n\r\n"},
        {"absolute form without a path",
         "OPTIONS HTTPS://relay.example HTTP/1.1\r\n\r\n",
         "<head >OPTIONS / HTTP/1.1\r\nx-vnhost: \r\n\r\n"},
        {"spoofed x-vnhost in any case",
         "GET /home/ HTTP/1.1\r\nX-VnHost: other\r\nHost: r\r\nx-vnhost:other\r\nX-VNHOST:  o\r\n\r\n",
         "<head home>GET /home/ HTTP/1.1\r\nx-vnhost: home\r\nHost: r\r\n\r\n"},
        {"node segment ends at the query",
         "GET /home?x=/other/ HTTP/1.1\r\n\r\n",
         "<head home>GET /home?x=/other/ HTTP/1.1\r\nx-vnhost: home\r\n\r\n"},
        {"sized body then a second request",
         "PUT /home/f HTTP/1.1\r\nContent-Length: 5\r\n\r\nx-vnhGET /home/g HTTP/1.1\r\nX-Vnhost: b\r\n\r\n",
         "<head home>PUT /home/f HTTP/1.1\r\nx-vnhost: home\r\nContent-Length: 5\r\n\r\nx-vnh"
         "<head home>GET /home/g HTTP/1.1\r\nx-vnhost: home\r\n\r\n"},
        {"chunked body with extension and trailer, then a second request",
         "POST /home/u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;ext=1\r\nGET /\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-VnHost: t\r\n\r\n"
         "GET /other/ HTTP/1.1\r\nx-vnhost: home\r\n\r\n",
         "<head home>POST /home/u HTTP/1.1\r\nx-vnhost: home\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;ext=1\r\nGET /\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-VnHost: t\r\n\r\n"
         "<head other>GET /other/ HTTP/1.1\r\nx-vnhost: other\r\n\r\n"},
        {"leading empty lines dropped",
         "\r\nGET /n/ HTTP/1.0\r\n\r\n",
         "<head n>GET /n/ HTTP/1.0\r\nx-vnhost: n\r\n\r\n"},
        {"Content-Length with Transfer-Encoding",
         "POST /home/u HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "<refuse 400>"},
        {"two Content-Length fields",
         "POST /home/u HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 4\r\n\r\nabcd",
         "<refuse 400>"},
        {"smuggled second request after a good one",
         "GET /home/ HTTP/1.1\r\n\r\nPOST /home/u HTTP/1.1\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n",
         "<head home>GET /home/ HTTP/1.1\r\nx-vnhost: home\r\n\r\n<refuse 400>"},
        {"header name with a space before the colon",
         "GET /home/ HTTP/1.1\r\nX-VnHost : other\r\n\r\n", "<refuse 400>"},
        {"folded header line",
         "GET /home/ HTTP/1.1\r\nA: b\r\n x-vnhost: other\r\n\r\n", "<refuse 400>"},
        {"bare LF request line", "GET /home/ HTTP/1.1\nHost: r\n\n", "<refuse 400>"},
        {"authority-form target", "CONNECT relay:443 HTTP/1.1\r\n\r\n", "<refuse 400>"},
        {"bad chunk size",
         "POST /h/u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "<head h>POST /h/u HTTP/1.1\r\nx-vnhost: h\r\nTransfer-Encoding: chunked\r\n\r\n<refuse 400>"},
        {"chunk data not ended by CRLF",
         "POST /h/u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n",
         "<head h>POST /h/u HTTP/1.1\r\nx-vnhost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na<refuse 400>"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(transcript({c.input}), c.expected) << c.name;
        // Splits at every position from 1 to size−1, so the rewriter must carry partial lines,
        // chunk sizes and CRLF checks from one feed to the next.
        for (std::size_t split = 1; split < c.input.size(); ++split) {
            const std::string_view input(c.input);
            ASSERT_EQ(transcript({input.substr(0, split), input.substr(split)}), c.expected)
                << c.name << ", split at " << split;
        }
    }
}

TEST(RequestHeadRewriterTest, OversizedHeadIs431EvenBeforeItsEnd)
{
    // A 1024-byte limit; the roughly 1130 bytes fed have no blank line, yet the head is already
    // over the limit and refused with 431.
    RequestHeadRewriter rewriter(1024);
    rewriter.feed("GET /home/ HTTP/1.1\r\nCookie: " + std::string(1100, 'a'));
    const RewriteStep step = rewriter.next();
    EXPECT_EQ(step.kind, RewriteStep::Kind::Refuse);
    EXPECT_EQ(step.status, 431);
}

TEST(RequestHeadRewriterTest, BodyStepsRespectTheCreditAndLeaveTheNextHeadBuffered)
{
    RequestHeadRewriter rewriter;
    // A 10-byte body followed by the 18-byte start of a second head that never ends.
    rewriter.feed("PUT /h/f HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789GET /h/ HTTP/1.1\r\n");
    EXPECT_EQ(rewriter.next().kind, RewriteStep::Kind::Head);
    EXPECT_FALSE(rewriter.awaitingHead());
    // A credit of 4 lets out only the first 4 body bytes.
    EXPECT_EQ(rewriter.next(4).bytes, "0123");
    // A credit of 0 gives NeedMore even though body bytes are waiting.
    EXPECT_EQ(rewriter.next(0).kind, RewriteStep::Kind::NeedMore);
    // A credit of 100 still stops at the 6 bytes left of the body, so nothing of the next head
    // leaks out as body.
    EXPECT_EQ(rewriter.next(100).bytes, "456789");
    EXPECT_TRUE(rewriter.awaitingHead());
    // The second head has no blank line yet, so its 18 bytes stay buffered.
    EXPECT_EQ(rewriter.next().kind, RewriteStep::Kind::NeedMore);
    EXPECT_EQ(rewriter.buffered(), 18U);
}

TEST(RequestHeadRewriterTest, TargetHelpers)
{
    // An absolute target loses its scheme and authority and gains "/" when no path follows; a
    // non-http scheme or "*" gives the empty string. nodeNameOf returns the first path segment, or
    // empty for "/".
    EXPECT_EQ(originFormOf("/a/b"), "/a/b");
    EXPECT_EQ(originFormOf("http://h:1/a/b"), "/a/b");
    EXPECT_EQ(originFormOf("http://h?q"), "/?q");
    EXPECT_EQ(originFormOf("ftp://h/a"), "");
    EXPECT_EQ(originFormOf("*"), "");
    EXPECT_EQ(nodeNameOf("/n"), "n");
    EXPECT_EQ(nodeNameOf("/n/x"), "n");
    EXPECT_EQ(nodeNameOf("/"), "");
}

}  // namespace
}  // namespace velmora::relay
