#include "http/HttpConnection.h"
#include "http/MethodHandler.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"
#include "support/ScriptedSocket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>

namespace velmora {
namespace {

using testing::ScriptedSocket;

// Answers every method with a body naming what the handler saw.
class EchoHandlers final : public MethodHandlerFactory {
public:
    std::function<void(HttpConnection&)> onHandle;

    std::unique_ptr<MethodHandler> create(MethodCode method) const override
    {
        if (method == MethodCode::Unknown)
            return nullptr;
        struct Echo final : MethodHandler {
            const EchoHandlers& owner;
            explicit Echo(const EchoHandlers& o) : owner(o) {}
            void handle(HttpConnection& connection) override
            {
                if (owner.onHandle)
                    owner.onHandle(connection);
                auto& request = connection.request();
                setBody(connection.methodText() + " " + request.path + " node=" + request.nodeName, connection.response());
                setDefaultHeaders(connection.response());
            }
        };
        return std::make_unique<Echo>(*this);
    }
};

struct Exchange {
    std::string sent;
    std::shared_ptr<ServerParams> params = std::make_shared<ServerParams>();
    std::shared_ptr<EchoHandlers> handlers = std::make_shared<EchoHandlers>();

    Exchange()
    {
        params->setStatus(ServiceStatus::Available, "");
        params->setNodeName("node");
    }

    std::string run(std::deque<std::string> chunks)
    {
        HttpConnection connection(std::make_unique<ScriptedSocket>(std::move(chunks), sent), params, handlers);
        connection.serve();
        std::string text = sent;
        for (auto start = text.find("Date: "); start != std::string::npos; start = text.find("Date: ", start))
            text.erase(start, text.find("\r\n", start) + 2 - start);
        return text;
    }
};

constexpr const char* kHeadTail = "Connection: Keep-Alive\r\nServer: VelmoraDesktop/0.1\r\nContent-Type: text/html\r\n";
constexpr const char* kClosingHeadTail = "Connection: close\r\nServer: VelmoraDesktop/0.1\r\nContent-Type: text/html\r\n";

TEST(HttpConnection, HeadSplitOverReadsLeavesTheBodyInTheBuffer)
{
    Exchange exchange;
    std::string bufferedBody;
    exchange.handlers->onHandle = [&](HttpConnection& connection) {
        bufferedBody.assign(connection.receiveBuffer().data(), connection.receiveBuffer().count());
    };
    exchange.run({"GET / HT", "TP/1.1\r\nHost: x\r\n\r\nBODY"});
    EXPECT_EQ(bufferedBody, "BODY");
}

TEST(HttpConnection, UnknownMethodIs501WithVersionOneZero)
{
    Exchange exchange;
    EXPECT_EQ(exchange.run({"FOO / HTTP/1.1\r\n\r\n"}),
              std::string("HTTP/1.0 501 Not Implemented\r\n") + kClosingHeadTail + "Content-Length: 0\r\n\r\n");
}

TEST(HttpConnection, PipelinedRequestsOnAKeptConnectionAreAllServed)
{
    Exchange exchange;
    const std::string out = exchange.run({"GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                                          "GET /b HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                                          "GET /c HTTP/1.1\r\nConnection: close\r\n\r\n"});
    EXPECT_NE(out.find("GET /a node=node"), std::string::npos);
    EXPECT_NE(out.find("GET /b node=node"), std::string::npos);
    EXPECT_NE(out.find("GET /c node=node"), std::string::npos);
}

TEST(HttpConnection, VersionAndKeepAliveFollowTheSteeringHeaders)
{
    struct Case {
        std::string headers;
        std::string statusLine;
        bool secondServed;
    };
    const Case cases[] = {
        {"", "HTTP/1.0 200 OK", false},
        {"Connection: keep-alive\r\n", "HTTP/1.1 200 OK", true},
        {"Connection: keep-alive, close\r\n", "HTTP/1.1 200 OK", false},
        {"Connection: TE\r\n", "HTTP/1.1 200 OK", true},
        {"Content-Length: 0\r\n", "HTTP/1.1 200 OK", false},
        {"Transfer-Encoding: Chunked \r\n", "HTTP/1.1 200 OK", false},
        {"Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.0 200 OK", false},
    };
    for (const auto& c : cases) {
        Exchange exchange;
        const std::string out =
            exchange.run({"GET /first HTTP/1.1\r\n" + c.headers + "\r\n", "GET /second HTTP/1.1\r\n\r\n"});
        EXPECT_EQ(out.rfind(c.statusLine, 0), 0u) << c.headers << out;
        EXPECT_EQ(out.find("/second") != std::string::npos, c.secondServed) << c.headers;
    }
}

// Answers say whether the connection stays, so no client sends its next request into a
// connection that is closing.
TEST(HttpConnection, ConnectionHeaderTellsWhetherTheConnectionStays)
{
    Exchange kept;
    const std::string out =
        kept.run({"GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n"});
    const auto second = out.find("HTTP/", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(out.substr(0, second).find("Connection: Keep-Alive\r\n"), std::string::npos) << out;
    EXPECT_NE(out.substr(second).find("Connection: close\r\n"), std::string::npos) << out;

    Exchange oversized;
    EXPECT_NE(oversized.run({"PUT /a HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 5000000\r\n\r\n"})
                  .find("Connection: close\r\n"),
              std::string::npos);
}

TEST(HttpConnection, ExpectContinueGetsAnInterimAnswerFirst)
{
    Exchange exchange;
    const std::string out = exchange.run({"PUT /f HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc"});
    EXPECT_EQ(out.rfind(std::string("HTTP/1.1 100 Continue\r\n") + kHeadTail + "Content-Length: 0\r\n\r\n"
                            "HTTP/1.1 200 OK\r\n",
                        0),
              0u)
        << out;
}

TEST(HttpConnection, UnreadBodyIsSkippedBeforeTheNextRequest)
{
    Exchange exchange;
    const std::string out = exchange.run({"POST /a HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 10\r\n\r\n01234",
                                          "56789GET /b HTTP/1.1\r\n\r\n"});
    EXPECT_NE(out.find("GET /b node=node"), std::string::npos) << out;
    EXPECT_EQ(out.find("501"), std::string::npos);
}

TEST(HttpConnection, OversizedHeadIs400AndEndsTheConnection)
{
    Exchange exchange;
    const std::string out = exchange.run(
        {"GET / HTTP/1.1\r\nX: " + std::string(HttpConnection::kMaxHeadBytes, 'a') + "\r\n\r\nGET /next HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(out.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u);
    EXPECT_EQ(out.find("/next"), std::string::npos);
}

TEST(HttpConnection, NodeHeaderNamesTheNodeOfItsOwnRequestOnly)
{
    Exchange exchange;
    const std::string out = exchange.run({"GET /a HTTP/1.1\r\nConnection: keep-alive\r\nx-vnhost: other\r\n\r\n"
                                          "GET /b HTTP/1.1\r\n\r\n"});
    EXPECT_NE(out.find("GET /a node=other"), std::string::npos);
    EXPECT_NE(out.find("GET /b node=node"), std::string::npos);
    EXPECT_EQ(exchange.params->nodeName(), "node");
}

TEST(HttpConnection, UnavailableServiceAnswers503)
{
    Exchange exchange;
    exchange.params->setStatus(ServiceStatus::NotAvailable, "");
    EXPECT_EQ(exchange.run({"GET / HTTP/1.1\r\n\r\n"}).rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u);
}

TEST(HttpConnection, HandlerFailureIsAnsweredNotPropagated)
{
    Exchange exchange;
    exchange.handlers->onHandle = [](HttpConnection&) { throw std::runtime_error("disk gone"); };
    EXPECT_EQ(exchange.run({"GET / HTTP/1.1\r\n\r\n"}).rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u);
}

}  // namespace
}  // namespace velmora
