#include "http/RequestBody.h"

#include "http/HttpConnection.h"
#include "http/MethodHandler.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"
#include "support/Exchange.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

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

// One end of a real loopback TCP connection, which the kernel can splice from.
class LoopbackSocket final : public TAsyncSocket {
public:
    explicit LoopbackSocket(int descriptor) : m_descriptor(descriptor) {}
    ~LoopbackSocket() override { ::close(m_descriptor); }
    ssize_t send(const void* data, std::size_t count) override { return ::send(m_descriptor, data, count, MSG_NOSIGNAL); }
    ssize_t recv(void* buffer, std::size_t size) override { return ::recv(m_descriptor, buffer, size, 0); }
    int waitReadable(int seconds, int milliseconds) override
    {
        pollfd entry{m_descriptor, POLLIN, 0};
        const int ready = ::poll(&entry, 1, seconds * 1000 + milliseconds);
        return ready > 0 ? 0 : ready == 0 ? 1 : -1;
    }
    int waitWritable(int, int) override { return 0; }
    int close() override { return 0; }
    const std::uint32_t* peerAddress() const override { return nullptr; }
    int shutdown(int how) override
    {
        ::shutdown(m_descriptor, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR);
        return 0;
    }
    int spliceDescriptor() const override { return m_descriptor; }

private:
    int m_descriptor;
};

// PUT moves its body into the file `target` the way the upload handler does: splicing
// while it can, reading and writing otherwise. GET answers with its path.
class SplicingHandlers final : public MethodHandlerFactory {
public:
    struct Outcome {
        std::int64_t spliced = 0;
        int fileError = 0;
        bool failed = false;
        bool complete = false;
    };
    int target = -1;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();

    std::unique_ptr<MethodHandler> create(MethodCode method) const override
    {
        struct Mover final : MethodHandler {
            int target;
            std::shared_ptr<Outcome> outcome;
            void handle(HttpConnection& connection) override
            {
                RequestBody body(connection);
                char piece[4096];
                for (;;) {
                    std::int64_t got = 0;
                    if (body.canSplice()) {
                        got = body.spliceTo(target, outcome->fileError);
                        outcome->spliced += std::max<std::int64_t>(got, 0);
                    } else {
                        got = body.read(piece, sizeof piece);
                        if (got > 0 && ::write(target, piece, static_cast<std::size_t>(got)) != got)
                            got = -1;
                    }
                    if (got <= 0) {
                        outcome->failed = got < 0;
                        break;
                    }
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
        auto mover = std::make_unique<Mover>();
        mover->target = target;
        mover->outcome = outcome;
        return mover;
    }
};

// Serves one loopback connection whose client sends the pieces one by one, a little apart,
// then closes its sending side; everything the server answered.
std::string serveOverLoopback(std::shared_ptr<const MethodHandlerFactory> handlers, std::vector<std::string> pieces)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);

    std::string answers;
    std::thread peer([&] {
        for (const std::string& piece : pieces) {
            for (std::size_t sent = 0; sent < piece.size();) {
                const ssize_t result = ::send(client, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                if (result <= 0)
                    break;
                sent += static_cast<std::size_t>(result);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::shutdown(client, SHUT_WR);
        char buffer[4096];
        for (ssize_t got; (got = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
            answers.append(buffer, static_cast<std::size_t>(got));
        ::close(client);
    });
    auto params = std::make_shared<ServerParams>();
    params->setNodeName("node");
    params->setStatus(ServiceStatus::Available, "");
    {
        HttpConnection connection(std::make_unique<LoopbackSocket>(served), params, std::move(handlers),
                                  ConnectionOrigin::Local);
        connection.serve();
    }
    peer.join();
    return answers;
}

TEST(RequestBody, BulkBodyIsSplicedIntoTheFileAndStopsAtItsLength)
{
    std::string data(300 * 1024 + 7, '\0');
    for (std::size_t index = 0; index < data.size(); ++index)
        data[index] = static_cast<char>(index * 7 + index / 4096);
    const std::string head = "PUT /f HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: " +
                             std::to_string(data.size()) + "\r\n\r\n";
    // A file in append mode refuses splices; its bytes must arrive all the same.
    for (const int appendMode : {0, O_APPEND}) {
        testing::TempDir temp;
        const std::string path = temp.path() + "/spliced.bin";
        auto handlers = std::make_shared<SplicingHandlers>();
        handlers->target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | appendMode, 0600);
        ASSERT_GE(handlers->target, 0);
        // Part of the body comes with the head and is read; the rest is spliced, and the
        // request behind it, sent in the same piece as the body's end, must stay for the
        // next turn of the connection.
        const std::string answers = serveOverLoopback(
            handlers, {head + data.substr(0, 1000), data.substr(1000, 200000), data.substr(201000) + kNext});
        ::close(handlers->target);
        std::ifstream stored(path, std::ios::binary);
        std::stringstream content;
        content << stored.rdbuf();
        EXPECT_TRUE(content.str() == data) << "stored " << content.str().size() << " of " << data.size() << " bytes";
        EXPECT_GT(handlers->outcome->spliced, 0);
        EXPECT_TRUE(handlers->outcome->complete);
        EXPECT_NE(answers.find("served /next"), std::string::npos) << answers;
    }
}

TEST(RequestBody, FailedWriteOfASpliceFailsTheBodyWithItsError)
{
    testing::TempDir temp;
    const std::string path = temp.path() + "/read-only.bin";
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    auto handlers = std::make_shared<SplicingHandlers>();
    handlers->target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(handlers->target, 0);
    const std::string body(200 * 1024, 'b');
    const std::string answers = serveOverLoopback(
        handlers, {"PUT /f HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n",
                   body + kNext});
    ::close(handlers->target);
    EXPECT_EQ(handlers->outcome->fileError, EBADF);
    EXPECT_TRUE(handlers->outcome->failed);
    EXPECT_FALSE(handlers->outcome->complete);
    // The connection cannot tell where the body ended, so nothing after it is served.
    EXPECT_EQ(answers.find("served /next"), std::string::npos) << answers;
}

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
