/*
 * These tests run HttpConnection against echo handlers whose body names the method, the path and
 * the node seen, so the output shows which requests were served. Most tests feed scripted chunks
 * through testing::Exchange::run and compare the bytes sent back. Some build a connection directly
 * to step it with serveReady. LiveConnection serves over a real socket pair on a thread, so head
 * deadlines take real time. The tests cover head parsing and framing, keep-alive and response
 * versions, 100-continue, refusal of malformed heads, relay node names, request logging and error
 * answers.
 */
#include "http/HttpConnection.h"

#include "core/AppLog.h"
#include "http/MethodHandler.h"
#include "http/RequestBody.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"
#include "support/Exchange.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velmora {
namespace {

// Answers every method with a body naming what the handler saw.
class EchoHandlers final : public MethodHandlerFactory {
public:
    // A hook that runs before the echo body is set. Tests use it to inspect the connection, read
    // the body, change the status or throw; when it is empty, the handler only echoes.
    std::function<void(HttpConnection&)> onHandle;

    std::unique_ptr<MethodHandler> create(MethodCode method) const override
    {
        // Returning no handler for an unknown method is what leads to the 501 answer checked
        // below.
        if (method == MethodCode::Unknown)
            return nullptr;
        struct Echo final : MethodHandler {
            // Echo keeps a reference to its factory. The exchange holds the factory through a
            // shared_ptr, so the factory outlives each request.
            const EchoHandlers& owner;
            explicit Echo(const EchoHandlers& o) : owner(o) {}
            void handle(HttpConnection& connection) override
            {
                if (owner.onHandle)
                    owner.onHandle(connection);
                auto& request = connection.request();
                // For example, "GET /a node=node".
                setBody(connection.methodText() + " " + request.path + " node=" + request.nodeName, connection.response());
                setDefaultHeaders(connection.response());
            }
        };
        return std::make_unique<Echo>(*this);
    }
};

// The exchange with the echo handlers on a node without an account or folders.
struct EchoExchange : testing::Exchange {
    std::shared_ptr<EchoHandlers> echo = std::make_shared<EchoHandlers>();
    // The base Exchange is built with null handlers and without an account or folders; the echo
    // factory then replaces the handlers.
    EchoExchange() : Exchange(nullptr, {.account = false, .folders = false}) { handlers = echo; }
};

// The expected header lines between the status line and Content-Length: the first for a kept
// connection, the second for one that closes.
constexpr const char* kHeadTail = "Connection: Keep-Alive\r\nServer: VelmoraDesktop/0.1\r\nContent-Type: text/html\r\n";
constexpr const char* kClosingHeadTail = "Connection: close\r\nServer: VelmoraDesktop/0.1\r\nContent-Type: text/html\r\n";

TEST(HttpConnection, HeadSplitOverReadsLeavesTheBodyInTheBuffer)
{
    EchoExchange exchange;
    std::string bufferedBody;
    exchange.echo->onHandle = [&](HttpConnection& connection) {
        // Copied during handle, so this captures what the receive buffer holds once the head has
        // been parsed.
        bufferedBody.assign(connection.receiveBuffer().data(), connection.receiveBuffer().count());
    };
    // The head is split in the middle of the version token, across two reads.
    exchange.run({"GET / HT", "TP/1.1\r\nHost: x\r\n\r\nBODY"});
    EXPECT_EQ(bufferedBody, "BODY");
}

TEST(HttpConnection, UnknownMethodIs501WithVersionOneZero)
{
    EchoExchange exchange;
    // Even though the request says HTTP/1.1, the answer uses 1.0, closes the connection and has an
    // empty body.
    EXPECT_EQ(exchange.run({"FOO / HTTP/1.1\r\n\r\n"}),
              std::string("HTTP/1.0 501 Not Implemented\r\n") + kClosingHeadTail + "Content-Length: 0\r\n\r\n");
}

TEST(HttpConnection, PipelinedRequestsOnAKeptConnectionAreAllServed)
{
    EchoExchange exchange;
    // All three requests arrive in one chunk; the last one asks to close, so run ends after
    // serving it.
    const std::string out = exchange.run({"GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                                          "GET /b HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                                          "GET /c HTTP/1.1\r\nConnection: close\r\n\r\n"});
    EXPECT_NE(out.find("GET /a node=node"), std::string::npos);
    EXPECT_NE(out.find("GET /b node=node"), std::string::npos);
    EXPECT_NE(out.find("GET /c node=node"), std::string::npos);
}

// A scheduler serves what is ready and waits for the next request itself: buffered
// requests are served in the same step, and the step says whether the connection goes on.
TEST(HttpConnection, ServeReadyServesWhatIsBufferedThenSaysWhetherToWait)
{
    EchoExchange exchange;
    // The connection is built directly so that serveReady can be called one step at a time. The
    // first chunk holds /a and /b; /c arrives only with the second read.
    HttpConnection connection(std::make_unique<testing::ScriptedSocket>(
                                  std::deque<std::string>{"GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                                                          "GET /b HTTP/1.1\r\nConnection: keep-alive\r\n\r\n",
                                                          "GET /c HTTP/1.1\r\nConnection: close\r\n\r\n"},
                                  exchange.sent),
                              exchange.params, exchange.handlers);
    // The first step serves both buffered requests and then returns AwaitRequest without reading
    // the next chunk.
    EXPECT_EQ(connection.serveReady(), HttpConnection::Step::AwaitRequest);
    EXPECT_NE(exchange.sent.find("GET /a node=node"), std::string::npos);
    EXPECT_NE(exchange.sent.find("GET /b node=node"), std::string::npos);
    EXPECT_EQ(exchange.sent.find("GET /c"), std::string::npos);

    // "Connection: close" ends it after the answer.
    EXPECT_EQ(connection.serveReady(), HttpConnection::Step::Finished);
    EXPECT_NE(exchange.sent.find("GET /c node=node"), std::string::npos);
}

// What a step says the connection waits for next depends on what has arrived: never does it
// wait for the rest of a head itself.
TEST(HttpConnection, ServeReadySaysWhatTheConnectionWaitsFor)
{
    using Step = HttpConnection::Step;
    // Each case is one step: no data gives Idle, and a partial head gives AwaitHead, even when it
    // follows a complete request. A kept request gives AwaitRequest, and a bare HTTP/1.1 request
    // gives Finished, because without a Connection header the connection closes.
    const std::pair<std::deque<std::string>, Step> cases[] = {
        {{}, Step::Idle},
        {{"GET /a HTTP/1.1\r\nConnection: keep"}, Step::AwaitHead},
        {{"GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /b HT"}, Step::AwaitHead},
        {{"GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"}, Step::AwaitRequest},
        {{"GET /a HTTP/1.1\r\n\r\n"}, Step::Finished},
    };
    for (const auto& [chunks, step] : cases) {
        EchoExchange exchange;
        HttpConnection connection(std::make_unique<testing::ScriptedSocket>(chunks, exchange.sent), exchange.params,
                                  exchange.handlers);
        // The time is taken before the step, so the deadline must be at least kHeadDeadline after
        // it.
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(connection.serveReady(), step) << (chunks.empty() ? "" : chunks.front());
        if (step == Step::AwaitHead) {
            EXPECT_GE(connection.headDeadline(), before + HttpConnection::kHeadDeadline);
        }
    }
}

TEST(HttpConnection, VersionAndKeepAliveFollowTheSteeringHeaders)
{
    struct Case {
        std::string headers;
        std::string statusLine;
        bool secondServed;
    };
    // A Connection header without close keeps the connection, even when it holds an unrelated
    // token such as TE. A framing header alone raises the answer to 1.1 but still closes.
    // Transfer-Encoding is accepted with odd case and a trailing blank.
    const Case cases[] = {
        {"", "HTTP/1.0 200 OK", false},
        {"Connection: keep-alive\r\n", "HTTP/1.1 200 OK", true},
        {"Connection: keep-alive, close\r\n", "HTTP/1.1 200 OK", false},
        {"Connection: TE\r\n", "HTTP/1.1 200 OK", true},
        {"Content-Length: 0\r\n", "HTTP/1.1 200 OK", false},
        {"Transfer-Encoding: Chunked \r\n", "HTTP/1.1 200 OK", false},
    };
    for (const auto& c : cases) {
        EchoExchange exchange;
        const std::string out =
            exchange.run({"GET /first HTTP/1.1\r\n" + c.headers + "\r\n", "GET /second HTTP/1.1\r\n\r\n"});
        // Calling rfind at position 0 tests whether out starts with the status line.
        EXPECT_EQ(out.rfind(c.statusLine, 0), 0u) << c.headers << out;
        EXPECT_EQ(out.find("/second") != std::string::npos, c.secondServed) << c.headers;
    }
}

// Answers say whether the connection stays, so no client sends its next request into a
// connection that is closing.
TEST(HttpConnection, ConnectionHeaderTellsWhetherTheConnectionStays)
{
    EchoExchange kept;
    const std::string out =
        kept.run({"GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n"});
    // Searching from index 1 skips the first status line and finds where the second answer begins.
    const auto second = out.find("HTTP/", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(out.substr(0, second).find("Connection: Keep-Alive\r\n"), std::string::npos) << out;
    EXPECT_NE(out.substr(second).find("Connection: close\r\n"), std::string::npos) << out;

    EchoExchange oversized;
    // A 5000000-byte Content-Length is refused, and that answer announces close even though the
    // request asked to keep the connection.
    EXPECT_NE(oversized.run({"PUT /a HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 5000000\r\n\r\n"})
                  .find("Connection: close\r\n"),
              std::string::npos);
}

// The interim answer comes when the handler reads the body, not before: a request refused
// without reading gets its final answer alone, and the client never sends the body.
TEST(HttpConnection, ExpectContinueIsAnsweredWhenTheBodyIsRead)
{
    // The body is sent only in the next chunk, as a client waiting for the interim answer would
    // send it.
    const std::string head = "PUT /f HTTP/1.1\r\nConnection: keep-alive\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
    EchoExchange reading;
    std::string body;
    reading.echo->onHandle = [&](HttpConnection& connection) {
        // Creating the reader and reading through it is what triggers the 100 Continue answer.
        RequestBody reader(connection);
        char bytes[8];
        // Reads 8 bytes at a time until read returns zero or less.
        for (std::int64_t got; (got = reader.read(bytes, sizeof bytes)) > 0;)
            body.append(bytes, static_cast<std::size_t>(got));
    };
    const std::string out = reading.run({head, "abc"});
    // The interim answer carries the full kept header tail and an empty body, and the final 200
    // follows it directly.
    EXPECT_EQ(out.rfind(std::string("HTTP/1.1 100 Continue\r\n") + kHeadTail + "Content-Length: 0\r\n\r\n"
                            "HTTP/1.1 200 OK\r\n",
                        0),
              0u)
        << out;
    EXPECT_EQ(body, "abc");

    EchoExchange refusing;
    // Setting 401 without reading the body gets a closing answer, so the unsent body and the /next
    // request that follows are never processed.
    refusing.echo->onHandle = [](HttpConnection& connection) { connection.response().status = 401; };
    const std::string refused = refusing.run({head, "GET /next HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(refused.rfind("HTTP/1.1 401 Authorization Required\r\nConnection: close\r\n", 0), 0u) << refused;
    EXPECT_EQ(refused.find("100 Continue"), std::string::npos);
    EXPECT_EQ(refused.find("/next"), std::string::npos);
}

TEST(HttpConnection, UnreadBodyIsSkippedBeforeTheNextRequest)
{
    EchoExchange exchange;
    // The 10-byte body is split 5 and 5 across the two chunks. If it were not skipped, "56789GET"
    // would be parsed as a method and produce a 501.
    const std::string out = exchange.run({"POST /a HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 10\r\n\r\n01234",
                                          "56789GET /b HTTP/1.1\r\n\r\n"});
    EXPECT_NE(out.find("GET /b node=node"), std::string::npos) << out;
    EXPECT_EQ(out.find("501"), std::string::npos);
}

TEST(HttpConnection, OversizedHeadIs400AndEndsTheConnection)
{
    EchoExchange exchange;
    // A header value of kMaxHeadBytes bytes alone pushes the head past its limit.
    const std::string out = exchange.run(
        {"GET / HTTP/1.1\r\nX: " + std::string(HttpConnection::kMaxHeadBytes, 'a') + "\r\n\r\nGET /next HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(out.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u);
    EXPECT_EQ(out.find("/next"), std::string::npos);
}

TEST(HttpConnection, NodeHeaderCountsOnlyOnRelayConnectionsAndForItsOwnRequest)
{
    // Only the first request carries x-vnhost, and it keeps the connection for the second.
    const std::deque<std::string> requests{"GET /a HTTP/1.1\r\nConnection: keep-alive\r\nx-vnhost: other\r\n\r\n"
                                           "GET /b HTTP/1.1\r\n\r\n"};
    EchoExchange relay;
    // On a relay connection the header renames the node for /a only. The server's own node name
    // stays unchanged.
    relay.origin = ConnectionOrigin::Relay;
    const std::string out = relay.run(requests);
    EXPECT_NE(out.find("GET /a node=other"), std::string::npos);
    EXPECT_NE(out.find("GET /b node=node"), std::string::npos);
    EXPECT_EQ(relay.params->nodeName(), "node");

    EchoExchange local;
    // On a local connection the same header is ignored.
    EXPECT_NE(local.run(requests).find("GET /a node=node"), std::string::npos);
}

// Each of these heads is refused before any handler runs, and nothing after it on the
// connection is served: the bytes that follow could be a smuggled request.
TEST(HttpConnection, MalformedHeadsAre400AndEndTheConnection)
{
    const std::string next = "GET /next HTTP/1.1\r\n\r\n";
    // The heads are: a CR LF smuggled into the path by percent-encoding, a percent-encoded NUL in
    // the path, a request line that is not a request line, a method alone, a header line without a
    // colon, duplicate Content-Length, Content-Length together with chunked, chunked that is not
    // the only coding, and a non-numeric Content-Length.
    const std::string heads[] = {
        "GET /node/x%0D%0AContent-Length:%2010%0D%0AConnection:%20keep-alive%0D%0AX: HTTP/1.1\r\n\r\n",
        "GET /a%00.txt HTTP/1.1\r\n\r\n",
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/1.1\r\nConnection: keep-alive\r\nNoColon\r\n\r\n",
        "POST / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\nhello",
        "POST / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "POST / HTTP/1.1\r\nConnection: keep-alive\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
        "POST / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 5x\r\n\r\nhello",
    };
    for (const std::string& head : heads) {
        EchoExchange exchange;
        bool handled = false;
        exchange.echo->onHandle = [&](HttpConnection&) { handled = true; };
        const std::string out = exchange.run({head + next});
        EXPECT_EQ(out.rfind("HTTP/1.0 400 Bad Request\r\nConnection: close\r\n", 0), 0u) << head << out;
        EXPECT_EQ(out.find("/next"), std::string::npos) << head;
        EXPECT_FALSE(handled) << head;
    }
}

TEST(HttpConnection, HeaderWithoutBlankAfterTheColonFramesTheBody)
{
    EchoExchange exchange;
    std::string body;
    exchange.echo->onHandle = [&](HttpConnection& connection) {
        if (connection.request().method != MethodCode::Put)
            return;
        RequestBody reader(connection);
        char bytes[64];
        for (std::int64_t got; (got = reader.read(bytes, sizeof bytes)) > 0;)
            body.append(bytes, static_cast<std::size_t>(got));
    };
    // Without a blank after the colon, keep-alive is still honoured and Content-Length:5 still
    // frames "hello", so /next is parsed as a fresh request.
    const std::string out = exchange.run({"PUT /f HTTP/1.1\r\nConnection:keep-alive\r\nContent-Length:5\r\n\r\nhello"
                                          "GET /next HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(body, "hello");
    EXPECT_NE(out.find("GET /next node=node"), std::string::npos) << out;
}

// A POST is answered with what a GET of its target gives, unless the upload failed: then
// the failure is the answer.
TEST(HttpConnection, FailedPostKeepsItsOwnStatus)
{
    // With 200, the handlers run twice (the POST, then a GET of its target); with an error status
    // they run once, and that status is the answer.
    for (const int postStatus : {200, 400, 507}) {
        EchoExchange exchange;
        int handlers = 0;
        exchange.echo->onHandle = [&](HttpConnection& connection) {
            ++handlers;
            if (connection.request().method == MethodCode::Post && handlers == 1)
                connection.response().status = postStatus;
        };
        const std::string out = exchange.run({"POST /f HTTP/1.1\r\n\r\n"});
        // Characters 9 to 11 are the status code that follows "HTTP/1.x ".
        EXPECT_EQ(out.substr(9, 3), std::to_string(postStatus)) << out;
        EXPECT_EQ(handlers, postStatus == 200 ? 2 : 1) << postStatus;
    }
}

TEST(HttpConnection, EveryAnswerLeavesOneLogLineWithItsReason)
{
    testing::TempDir dir;
    AppLog& log = AppLog::instance();
    log.open(dir.file("app.log"));
    // kLogRequests enables the per-answer request lines checked below.
    log.setMask(kLogNormal | kLogRequests);
    EchoExchange exchange;
    // The path carries a ;sessid parameter and a query, both holding SECRET, which must not reach
    // the log. The second request fails with duplicate Content-Length.
    exchange.run({"GET /node/a%20b;sessid=SECRET?pass=SECRET HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                  "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"});
    EchoExchange garbage;
    garbage.run({"GARBAGE\r\n\r\n"});
    log.close();
    const std::string lines = testing::readFile(dir.file("app.log"));
    EXPECT_NE(lines.find("[Request] - GET /node/a%20b 200 "), std::string::npos) << lines;
    EXPECT_NE(lines.find("[Request] - GET / 400 0 doubled content-length\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[Request] - - - 400 0 malformed request line\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("SECRET"), std::string::npos) << lines;
    // Exactly three lines: one for each of the three answers, and nothing else under this mask.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
}

// A real socket pair, so that waits take real time.
class PairSocket final : public TAsyncSocket {
public:
    // Takes ownership of the descriptor and closes it on destruction.
    explicit PairSocket(int descriptor) : m_descriptor(descriptor) {}
    ~PairSocket() override { close(); }
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
    ssize_t send(const void* data, std::size_t count) override { return ::send(m_descriptor, data, count, MSG_NOSIGNAL); }
    ssize_t recv(void* buffer, std::size_t size) override { return ::recv(m_descriptor, buffer, size, 0); }
    int waitReadable(int seconds, int milliseconds) override
    {
        pollfd wait{m_descriptor, POLLIN, 0};
        const int ready = ::poll(&wait, 1, seconds * 1000 + milliseconds);
        // Maps the poll result to 0 when readable, 1 on timeout and -1 on error.
        return ready > 0 ? 0 : ready == 0 ? 1 : -1;
    }
    // Writes are never waited for; the socket is reported writable at once.
    int waitWritable(int, int) override { return 0; }
    int close() override
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = -1;
        return 0;
    }
    const std::uint32_t* peerAddress() const override { return nullptr; }
    int shutdown(int how) override { return ::shutdown(m_descriptor, how); }

private:
    int m_descriptor;
};

// Serves one connection on a thread; the test plays the client on the other end.
struct LiveConnection {
    int client = -1;
    std::thread server;

    // The first argument limits how long a new connection may stay silent; the second limits the
    // time a head may take, as the two tests below show.
    LiveConnection(std::chrono::milliseconds firstByteWait, std::chrono::milliseconds headDeadline)
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        client = pair[0];
        auto params = std::make_shared<ServerParams>();
        params->setStatus(ServiceStatus::Available, "");
        params->setNodeName("node");
        // The lambda copies pair and params, so the thread does not depend on the constructor's
        // locals.
        server = std::thread([=] {
            HttpConnection connection(std::make_unique<PairSocket>(pair[1]), params, std::make_shared<EchoHandlers>());
            connection.setHeadDeadlines(firstByteWait, headDeadline);
            connection.serve();
        });
    }
    // Closing the client end lets the server see end of input and return from serve before join.
    ~LiveConnection()
    {
        ::close(client);
        server.join();
    }
    bool readable(int milliseconds)
    {
        pollfd wait{client, POLLIN, 0};
        return ::poll(&wait, 1, milliseconds) > 0;
    }
    // What the server sent until it closed.
    std::string readAll()
    {
        std::string all;
        char chunk[4096];
        // Keeps reading while data comes within five seconds. A recv of zero means the server has
        // closed.
        while (readable(5000)) {
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            all.append(chunk, static_cast<std::size_t>(got));
        }
        return all;
    }
};

TEST(HttpConnection, TricklingHeadIsCutOffAtItsDeadline)
{
    using namespace std::chrono_literals;
    // The silence limit is generous and the head deadline short, so only the head deadline can end
    // this exchange.
    LiveConnection live(5s, 400ms);
    const std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(100, 'a') + "\r\n\r\n";
    std::size_t sent = 0;
    // One byte every 50 ms would take over five seconds for the whole head.
    while (sent < head.size() && !live.readable(50)) {
        ::send(live.client, head.data() + sent, 1, MSG_NOSIGNAL);
        ++sent;
    }
    const std::string out = live.readAll();
    // The head was still incomplete when the 408 answer came.
    EXPECT_LT(sent, head.size());
    EXPECT_EQ(out.rfind("HTTP/1.0 408 Request Timeout\r\nConnection: close\r\n", 0), 0u) << out;
}

TEST(HttpConnection, SilentNewConnectionEndsWithoutAnAnswer)
{
    using namespace std::chrono_literals;
    // End of input counts as readable, so readable turns true when the server closes after 200 ms,
    // and nothing has been sent.
    LiveConnection live(200ms, 5s);
    EXPECT_TRUE(live.readable(5000));
    EXPECT_EQ(live.readAll(), "");
}

TEST(HttpConnection, UnavailableServiceAnswers503)
{
    EchoExchange exchange;
    exchange.params->setStatus(ServiceStatus::NotAvailable, "");
    // An unavailable service is answered 503 using 1.0.
    EXPECT_EQ(exchange.run({"GET / HTTP/1.1\r\n\r\n"}).rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u);
}

TEST(HttpConnection, HandlerFailureIsAnsweredNotPropagated)
{
    EchoExchange exchange;
    // The exception is caught by the connection and answered with 500 instead of leaving run.
    exchange.echo->onHandle = [](HttpConnection&) { throw std::runtime_error("disk gone"); };
    EXPECT_EQ(exchange.run({"GET / HTTP/1.1\r\n\r\n"}).rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u);
}

}  // namespace
}  // namespace velmora
