// Relay listeners serving streams with the server's real handlers, through a scripted relay.
#include "support/TestCa.h"
#include "relay/RelayStub.h"
#include "relay/client/CorvaneSdk.h"
#include "server/WebServer.h"
#include "support/ServerExchange.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace velmora::testing {
namespace {

// Each test gets its own exchange, stub and logged-in client. The members are built in declaration
// order, so the stub is listening before the constructor body points the client at it.
class WebServerTest : public ::testing::Test {
protected:
    WebServerTest()
    {
        // One file in the public site and one in private storage, to tell the two listeners apart
        // by what they serve.
        writeFile(m_exchange.profile.mappingDirPublicHtml + "/index.html", "welcome");
        writeFile(m_exchange.profile.mappingDirMyStorage + "/f.txt", "private file");
        const auto& ca = TestCa::instance();
        m_sdk.SetMode(3);
        m_sdk.SetBrokerAddress(m_stub.broker().c_str());
        m_sdk.SetCipherSuite("AES128-SHA");
        m_sdk.SetAccount("relay-account");
        m_sdk.SetPassword("relay-secret");
        m_sdk.SetClientId("0123456789abcdef0123456789abcdef");
        m_sdk.SetNodeName("node");
        m_sdk.SetBrokerCaFile(ca.caCertificate.c_str());
        // Login blocks until the relay answers, so the stub answers it from another thread;
        // m_loggedIn is set when Login returns nonzero.
        std::thread relay([&] {
            if (m_stub.acceptNode())
                m_stub.answerLogin(0);
        });
        m_loggedIn = m_sdk.Login() != 0;
        relay.join();
    }

    ~WebServerTest() override { m_sdk.Logout(); }

    // listen also blocks on the relay, so the stub answers LISTEN on a thread; nullptr when the
    // listen fails, and start runs only after it succeeded.
    std::unique_ptr<WebServer> listen(std::uint16_t port, std::size_t maxConnections = WebServer::kMaxConnections)
    {
        auto server =
            std::make_unique<WebServer>(&m_sdk, m_exchange.params, m_exchange.handlers, port, maxConnections);
        std::thread relay([&] { m_stub.answerListen(0); });
        const bool listening = server->listen();
        relay.join();
        if (!listening)
            return nullptr;
        server->start();
        return server;
    }

    void open(std::uint32_t id, std::uint16_t port = 8080)
    {
        // OPEN payload: the 16-bit target port, then a 32-bit address and a 16-bit port.
        m_stub.sendFrame(RelayStub::kOpen, 0, id, RelayStub::u16(port) + RelayStub::u32(0x7F000001) + RelayStub::u16(1));
    }

    static bool waitUntil(const std::function<bool()>& condition)
    {
        // Up to 1000 tries 10 ms apart, about 10 s, with one last check after the loop.
        for (int tries = 0; tries < 1000 && !condition(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }

    static std::size_t threadCount()
    {
        // One entry in /proc/self/task per thread of this process.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                      std::filesystem::directory_iterator()));
    }

    // Opens a stream on port, sends request and its end, and reads the answer up to the
    // node's end of the stream.
    std::string exchange(std::uint32_t id, std::uint16_t port, const std::string& request)
    {
        m_stub.sendFrame(RelayStub::kOpen, 0, id, RelayStub::u16(port) + RelayStub::u32(0xCB007107) + RelayStub::u16(5555));
        m_stub.sendFrame(RelayStub::kData, 0, id, request);
        std::string answer;
        RelayStub::Frame frame;
        while (m_stub.readFrame(frame)) {
            if (frame.type != RelayStub::kData || frame.streamId != id)
                continue;
            answer += frame.payload;
            if (frame.flags & 0x3)
                break;
        }
        m_stub.sendFrame(RelayStub::kData, 0x1, id, "");
        return answer;
    }

    ServerExchange m_exchange;
    RelayStub m_stub{TestCa::instance().serverCertificate, TestCa::instance().serverKey};
    relay::CorvaneSdk m_sdk;
    bool m_loggedIn = false;
};

TEST_F(WebServerTest, PublicPortServesThePublicSiteAndRelayNamesTheNode)
{
    ASSERT_TRUE(m_loggedIn) << m_sdk.lastFailureDetail();
    auto publicSite = listen(80);
    ASSERT_NE(publicSite, nullptr);
    auto privateSite = listen(8080);
    ASSERT_NE(privateSite, nullptr);

    const std::string onPublic = exchange(1, 80, "GET /node/index.html HTTP/1.0\r\nx-vnhost: node\r\n\r\n");
    EXPECT_EQ(onPublic.substr(8, 4), " 200") << onPublic;
    EXPECT_TRUE(onPublic.ends_with("welcome")) << onPublic;
    // The public site has no private storage.
    const std::string privateOnPublic =
        exchange(3, 80, "GET /node/MyStorage/f.txt HTTP/1.0\r\nx-vnhost: node\r\nAuthorization: "
                            + basicCredentials(Exchange::kAccount, Exchange::kPassword) + "\r\n\r\n");
    // The same credentials on port 80 still get 404 for private storage.
    EXPECT_EQ(privateOnPublic.substr(8, 4), " 404") << privateOnPublic;

    // On 8080 the private storage answers, and "x-vnhost" from the relay names the node
    // of the request.
    const std::string onPrivate =
        exchange(5, 8080, "GET /renamed/MyStorage/f.txt HTTP/1.0\r\nx-vnhost: renamed\r\nAuthorization: "
                              + basicCredentials(Exchange::kAccount, Exchange::kPassword) + "\r\n\r\n");
    // The first path segment and x-vnhost both say "renamed", and the private file is served under
    // that name.
    EXPECT_EQ(onPrivate.substr(8, 4), " 200") << onPrivate;
    EXPECT_TRUE(onPrivate.ends_with("private file")) << onPrivate;
}

TEST_F(WebServerTest, TerminateEndsConnectionsStillWaiting)
{
    ASSERT_TRUE(m_loggedIn);
    auto server = listen(8080);
    ASSERT_NE(server, nullptr);
    m_stub.sendFrame(RelayStub::kOpen, 0, 7, RelayStub::u16(8080) + RelayStub::u32(0x7F000001) + RelayStub::u16(1));
    // No blank line ever follows, so the connection stays waiting for the rest of its head.
    m_stub.sendFrame(RelayStub::kData, 0, 7, "GET /node/ HTTP/1.1\r\n");  // a head that never ends
    // Up to 300 tries 10 ms apart, about 3 s.
    for (int tries = 0; tries < 300 && server->activeConnections() == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->activeConnections(), 1u);
    // And one whose handler waits on a worker for a body that never comes: stopping must
    // wake it too, or the stop would hang until the body's deadline.
    open(9);
    m_stub.sendFrame(RelayStub::kData, 0, 9,
                     "PUT /node/MyStorage/up.txt HTTP/1.1\r\nContent-Length: 100\r\nAuthorization: "
                         + basicCredentials(Exchange::kAccount, Exchange::kPassword) + "\r\n\r\npart");
    // Only "part" of the 100-byte body arrives, so the second connection's handler holds one slot
    // while it waits.
    ASSERT_TRUE(waitUntil([&] { return server->activeConnections() == 2 && server->slots().busy() == 1; }));
    server->terminate();
    // Checked right after terminate returns, so both connections must already be gone.
    EXPECT_EQ(server->activeConnections(), 0u);
}

// Idle streams wait in the scheduler's epoll, not on a thread each, and do not keep a
// newcomer waiting.
TEST_F(WebServerTest, ManyIdleStreamsHoldNoThreadAndANewcomerIsAnswered)
{
    ASSERT_TRUE(m_loggedIn);
    auto server = listen(8080);
    ASSERT_NE(server, nullptr);
    const std::size_t threadsBefore = threadCount();
    constexpr std::uint32_t kIdle = 200;
    for (std::uint32_t index = 0; index < kIdle; ++index) {
        // Stream ids 101, 103, … 499: two hundred odd ids.
        open(101 + 2 * index);
        // In batches, so that the node's queue of streams not yet accepted never overflows.
        if (index % 32 == 31) {
            ASSERT_TRUE(waitUntil([&] { return server->activeConnections() == index + 1; }));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return server->activeConnections() == kIdle; }));
    // Two hundred streams may add at most 15 threads.
    EXPECT_LT(threadCount(), threadsBefore + 16);

    const std::string answer =
        exchange(1, 8080, "GET /node/MyStorage/f.txt HTTP/1.0\r\nAuthorization: "
                              + basicCredentials(Exchange::kAccount, Exchange::kPassword) + "\r\n\r\n");
    EXPECT_EQ(answer.substr(8, 4), " 200") << answer;
    EXPECT_TRUE(answer.ends_with("private file")) << answer;
    // Answering the newcomer ends only its own stream; all 200 idle ones remain.
    EXPECT_EQ(server->activeConnections(), kIdle);
}

// With every slot taken, the stream idle longest is ended to make room for a new one.
TEST_F(WebServerTest, FullTableMakesRoomFromTheLongestIdleStream)
{
    ASSERT_TRUE(m_loggedIn);
    // Room for only two connections.
    auto server = listen(8080, 2);
    ASSERT_NE(server, nullptr);
    open(11);
    ASSERT_TRUE(waitUntil([&] { return server->activeConnections() == 1; }));
    open(13);
    ASSERT_TRUE(waitUntil([&] { return server->activeConnections() == 2; }));
    // Waiting twice kShortestEvictedIdle lets both streams idle long enough to be ended; stream
    // 11, opened first, has idled longest.
    std::this_thread::sleep_for(WebServer::kShortestEvictedIdle * 2);

    open(15);
    m_stub.sendFrame(RelayStub::kData, 0, 15, "GET /node/ HTTP/1.0\r\n\r\n");
    bool oldestEnded = false;
    bool otherEnded = false;
    std::string answer;
    RelayStub::Frame frame;
    while (m_stub.readFrame(frame)) {
        if (frame.type != RelayStub::kData)
            continue;
        // An end mark on stream 11 shows it was evicted; one on 13 would mean the wrong stream
        // went.
        if (frame.flags & 0x3) {
            oldestEnded = oldestEnded || frame.streamId == 11;
            otherEnded = otherEnded || frame.streamId == 13;
        }
        if (frame.streamId == 15) {
            answer += frame.payload;
            if (frame.flags & 0x3)
                break;
        }
    }
    EXPECT_FALSE(answer.empty());
    // The newcomer gets a real answer, not 503.
    EXPECT_EQ(answer.find(" 503"), std::string::npos) << answer;
    EXPECT_TRUE(oldestEnded);
    EXPECT_FALSE(otherEnded);
}

}  // namespace
}  // namespace velmora::testing
