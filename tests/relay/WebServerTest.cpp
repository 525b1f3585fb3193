// Relay listeners serving streams with the server's real handlers, through a scripted relay.
#include "relay/NodeTestCa.h"
#include "relay/RelayStub.h"
#include "relay/client/CorvaneSdk.h"
#include "server/WebServer.h"
#include "support/ServerExchange.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::testing {
namespace {

class WebServerTest : public ::testing::Test {
protected:
    WebServerTest()
    {
        writeFile(m_exchange.profile.mappingDirPublicHtml + "/index.html", "welcome");
        writeFile(m_exchange.profile.mappingDirMyStorage + "/f.txt", "private file");
        const auto& ca = NodeTestCa::instance();
        m_sdk.SetMode(3);
        m_sdk.SetBrokerAddress(m_stub.broker().c_str());
        m_sdk.SetCipherSuite("AES128-SHA");
        m_sdk.SetAccount("relay-account");
        m_sdk.SetPassword("relay-secret");
        m_sdk.SetClientId("0123456789abcdef0123456789abcdef");
        m_sdk.SetNodeName("node");
        m_sdk.SetBrokerCaFile(ca.caCertificate.c_str());
        std::thread relay([&] {
            if (m_stub.acceptNode())
                m_stub.answerLogin(0);
        });
        m_loggedIn = m_sdk.Login() != 0;
        relay.join();
    }

    ~WebServerTest() override { m_sdk.Logout(); }

    std::unique_ptr<WebServer> listen(std::uint16_t port)
    {
        auto server = std::make_unique<WebServer>(&m_sdk, m_exchange.params, m_exchange.handlers, port);
        std::thread relay([&] { m_stub.answerListen(0); });
        const bool listening = server->listen();
        relay.join();
        if (!listening)
            return nullptr;
        server->start();
        return server;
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
    RelayStub m_stub{NodeTestCa::instance().serverCertificate, NodeTestCa::instance().serverKey};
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
    EXPECT_EQ(privateOnPublic.substr(8, 4), " 404") << privateOnPublic;

    // On 8080 the private storage answers, and "x-vnhost" from the relay names the node
    // of the request.
    const std::string onPrivate =
        exchange(5, 8080, "GET /renamed/MyStorage/f.txt HTTP/1.0\r\nx-vnhost: renamed\r\nAuthorization: "
                              + basicCredentials(Exchange::kAccount, Exchange::kPassword) + "\r\n\r\n");
    EXPECT_EQ(onPrivate.substr(8, 4), " 200") << onPrivate;
    EXPECT_TRUE(onPrivate.ends_with("private file")) << onPrivate;
}

TEST_F(WebServerTest, TerminateEndsConnectionsStillWaiting)
{
    ASSERT_TRUE(m_loggedIn);
    auto server = listen(8080);
    ASSERT_NE(server, nullptr);
    m_stub.sendFrame(RelayStub::kOpen, 0, 7, RelayStub::u16(8080) + RelayStub::u32(0x7F000001) + RelayStub::u16(1));
    m_stub.sendFrame(RelayStub::kData, 0, 7, "GET /node/ HTTP/1.1\r\n");  // a head that never ends
    for (int tries = 0; tries < 300 && server->activeConnections() == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->activeConnections(), 1u);
    server->terminate();
    EXPECT_EQ(server->activeConnections(), 0u);
}

}  // namespace
}  // namespace velmora::testing
