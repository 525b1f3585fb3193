// The relay side of a headless run against a scripted relay: after the link drops, the
// session logs in again on its own and listens again.
#include "app/RelaySession.h"
#include "relay/NodeTestCa.h"
#include "relay/RelayStub.h"
#include "relay/client/CorvaneSdk.h"
#include "support/ServerExchange.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::testing {
namespace {

TEST(RelaySessionTest, LogsInAgainAfterTheLinkDrops)
{
    const auto& ca = NodeTestCa::instance();
    RelayStub stub(ca.serverCertificate, ca.serverKey);
    ServerExchange exchange;
    relay::CorvaneSdk sdk;
    RelaySession::Settings settings;
    settings.broker = stub.broker();
    settings.account = "relay@example.com";
    settings.password = "relay-pass";
    settings.nodeName = "node";
    settings.caFile = ca.caCertificate;
    settings.quietAfterDrop = std::chrono::milliseconds(100);
    settings.retryAfterDrop = std::chrono::milliseconds(100);
    RelaySession session(sdk, settings, exchange.params, exchange.handlers);

    std::string firstLogin;
    std::thread relay([&] {
        if (stub.acceptNode()) {
            firstLogin = stub.answerLogin(0, "https://relay.test/node/");
            stub.answerListen();
        }
    });
    std::string error;
    ASSERT_TRUE(session.start(error)) << error;
    relay.join();
    EXPECT_EQ(exchange.params->relayAddress(), "https://relay.test/node/");

    // The relay goes away; the first attempt to come back meets a busy relay, the next one
    // gets in with the same client id and listens again.
    stub.closeNode();
    ASSERT_TRUE(stub.acceptNode());
    stub.readHead();
    stub.sendRaw("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 14\r\nConnection: close\r\n\r\nrelay too busy");
    stub.closeNode();
    ASSERT_TRUE(stub.acceptNode());
    const std::string secondLogin = stub.answerLogin(0, "https://relay.test/node/");
    EXPECT_EQ(secondLogin, firstLogin);  // same account, password and client id
    EXPECT_EQ(stub.answerListen(), 8080);
    for (int tries = 0; tries < 100 && exchange.params->relayAddress().empty(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(exchange.params->relayAddress(), "https://relay.test/node/");

    // A stream on the new link is served.
    stub.sendFrame(RelayStub::kOpen, 0, 1, RelayStub::u16(8080) + RelayStub::u32(0x7F000001) + RelayStub::u16(1));
    stub.sendFrame(RelayStub::kData, 0, 1, "OPTIONS /node/ HTTP/1.0\r\nx-vnhost: node\r\n\r\n");
    std::string answer;
    RelayStub::Frame frame;
    while (stub.readFrame(frame)) {
        if (frame.type == RelayStub::kData && frame.streamId == 1)
            answer += frame.payload;
        if (frame.type == RelayStub::kData && (frame.flags & 0x3))
            break;
    }
    EXPECT_EQ(answer.substr(8, 4), " 200") << answer;
    stub.sendFrame(RelayStub::kData, 0x1, 1, "");
    session.stop();
}

}  // namespace
}  // namespace velmora::testing
