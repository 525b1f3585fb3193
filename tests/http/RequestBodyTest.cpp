#include "http/RequestBody.h"

#include "http/HttpConnection.h"
#include "http/MethodHandler.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"
#include "support/Exchange.h"

#include <gtest/gtest.h>

#include <deque>

namespace velmora {
namespace {

// PUT reads its body through RequestBody in reads of readSize bytes; GET answers with its
// path, which shows whether the connection went on to the next request.
class BodyReadingHandlers final : public MethodHandlerFactory {
public:
    struct Outcome {
        std::string body;
        bool failed = false;
        bool complete = false;
    };
    std::size_t readSize = 65536;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();

    std::unique_ptr<MethodHandler> create(MethodCode method) const override
    {
        struct Reader final : MethodHandler {
            std::size_t readSize;
            std::shared_ptr<Outcome> outcome;
            void handle(HttpConnection& connection) override
            {
                RequestBody body(connection);
                std::string piece(readSize, '\0');
                for (;;) {
                    const std::int64_t got = body.read(piece.data(), piece.size());
                    if (got <= 0) {
                        outcome->failed = got < 0;
                        break;
                    }
                    outcome->body.append(piece.data(), static_cast<std::size_t>(got));
                }
                outcome->complete = body.complete();
                setDefaultHeaders(connection.response());
            }
        };
        struct Echo final : MethodHandler {
            void handle(HttpConnection& connection) override
            {
                setBody("served " + connection.request().path, connection.response());
                setDefaultHeaders(connection.response());
            }
        };
        if (method == MethodCode::Get)
            return std::make_unique<Echo>();
        auto reader = std::make_unique<Reader>();
        reader->readSize = readSize;
        reader->outcome = outcome;
        return reader;
    }
};

// The exchange with the body-reading handlers on a node without an account or folders.
struct BodyExchange : testing::Exchange {
    std::shared_ptr<BodyReadingHandlers> bodies = std::make_shared<BodyReadingHandlers>();
    BodyExchange() : Exchange(nullptr, {.account = false, .folders = false}) { handlers = bodies; }
    const BodyReadingHandlers::Outcome& read(std::deque<std::string> chunks)
    {
        run(std::move(chunks));
        return *bodies->outcome;
    }
    bool nextRequestServed() const { return sent.find("served /next") != std::string::npos; }
};

const std::string kChunkedHead = "PUT /f HTTP/1.1\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kNext = "GET /next HTTP/1.1\r\n\r\n";

TEST(RequestBody, ChunkedBodyIsDecodedWhereverTheReadsSplitIt)
{
    const std::string encoded = "4\r\nWiki\r\n5;lang=en;q=\"x\"\r\npedia\r\ne \r\n in\r\n\r\nchunks.\r\n0\r\nExpires: never\r\n\r\n";
    for (const std::size_t readSize : {std::size_t{1}, std::size_t{3}, std::size_t{65536}}) {
        for (std::size_t split = 1; split < encoded.size(); ++split) {
            BodyExchange exchange;
            exchange.bodies->readSize = readSize;
            const auto& outcome =
                exchange.read({kChunkedHead + encoded.substr(0, split), encoded.substr(split) + kNext});
            ASSERT_EQ(outcome.body, "Wikipedia in\r\n\r\nchunks.") << "split " << split << " read " << readSize;
            ASSERT_TRUE(outcome.complete);
            ASSERT_TRUE(exchange.nextRequestServed()) << "split " << split;
        }
    }
}

TEST(RequestBody, LargeChunkIsReadWithoutTakingTheNextRequest)
{
    const std::string data(20000, 'd');
    BodyExchange exchange;
    const auto& outcome = exchange.read({kChunkedHead, "4e20\r\n" + data + "\r\n0\r\n\r\n" + kNext});
    EXPECT_EQ(outcome.body, data);
    EXPECT_TRUE(exchange.nextRequestServed());
}

TEST(RequestBody, ContentLengthBodyEndsAtItsLength)
{
    const std::string data(30000, 'L');
    BodyExchange exchange;
    const auto& outcome = exchange.read({"PUT /f HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 30000\r\n\r\n" +
                                            data.substr(0, 100),
                                        data.substr(100) + kNext});
    EXPECT_EQ(outcome.body, data);
    EXPECT_TRUE(outcome.complete);
    EXPECT_TRUE(exchange.nextRequestServed());
}

TEST(RequestBody, BrokenBodiesFailAndEndTheConnection)
{
    // Bodies that break off end with a silent peer; malformed ones are followed by a request
    // that must not be served, since the connection cannot know where the body ended.
    const std::pair<std::string, std::string> cases[] = {
        {"short Content-Length body", "PUT /f HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 10\r\n\r\nabc"},
        {"chunk cut off", kChunkedHead + "a\r\nabc"},
        {"no final chunk", kChunkedHead + "3\r\nabc\r\n"},
        {"trailers cut off", kChunkedHead + "3\r\nabc\r\n0\r\nX-T: 1\r\n"},
        {"size not hexadecimal", kChunkedHead + "g\r\nabc\r\n0\r\n\r\n" + kNext},
        {"empty size line", kChunkedHead + "\r\nabc\r\n0\r\n\r\n" + kNext},
        {"bare LF after the size", kChunkedHead + "3\nabc\r\n0\r\n\r\n" + kNext},
        {"data longer than its size", kChunkedHead + "3\r\nabcd\r\n0\r\n\r\n" + kNext},
        {"size that overflows", kChunkedHead + "10000000000000000\r\nabc\r\n0\r\n\r\n" + kNext},
        {"endless size line",
         kChunkedHead + "3;" + std::string(RequestBody::kMaxLineBytes, 'x') + "\r\nabc\r\n0\r\n\r\n" + kNext},
    };
    for (const auto& [name, request] : cases) {
        BodyExchange exchange;
        const auto& outcome = exchange.read({request});
        EXPECT_TRUE(outcome.failed) << name;
        EXPECT_FALSE(outcome.complete) << name;
        EXPECT_FALSE(exchange.nextRequestServed()) << name;
    }
}

}  // namespace
}  // namespace velmora
