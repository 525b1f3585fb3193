// A server run against a scripted relay through the real client library: after the link
// drops, the controller logs in again on its own and listens again.
#include "server/CVLMiniMain.h"
#include "server/ServerEvents.h"
#include "support/TestCa.h"
#include "relay/RelayStub.h"
#include "relay/client/CorvaneSdk.h"
#include "support/ServerExchange.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace velmora::testing {
namespace {

class NoEvents final : public ServerEvents {
public:
    void serverState(int, const std::string&) override {}
    void serverAddress(const std::string&) override {}
};

TEST(ControllerWithRelayTest, LogsInAgainAfterTheLinkDrops)
{
    const auto& ca = TestCa::instance();
    RelayStub stub(ca.serverCertificate, ca.serverKey);
    ServerExchange exchange;
    relay::CorvaneSdk sdk;
    CVLMiniMain::Settings settings;
    settings.profile = exchange.profile;
    settings.profile.broker = stub.broker();
    settings.profile.relayAccount = "relay@example.com";
    settings.profile.relayPassword = "relay-pass";
    settings.profile.brokerCa = ca.caCertificate;
    settings.serverAddress = "127.0.0.1:8080";
    settings.programFolder = exchange.temp.path();
    settings.localPort = 0;
    CVLMiniMain::Delays delays;
    delays.quietAfterDrop = std::chrono::milliseconds(100);
    delays.retryAfterDrop = std::chrono::milliseconds(100);
    NoEvents events;
    CVLMiniMain controller(events, &sdk, nullptr, settings, delays);
    const auto params = controller.params();

    std::string firstLogin;
    std::thread relay([&] {
        if (stub.acceptNode()) {
            firstLogin = stub.answerLogin(0, "https://relay.test/node/");
            stub.answerListen();
        }
    });
    int result = -1;
    std::thread run([&] { result = controller.ServerThread(); });
    relay.join();
    for (int tries = 0; tries < 100 && params->status() != ServiceStatus::Available; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(params->relayAddress(), "https://relay.test/node/");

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
    for (int tries = 0; tries < 100 && params->status() != ServiceStatus::Available; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(params->relayAddress(), "https://relay.test/node/");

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
    controller.requestStop();
    run.join();
    EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace velmora::testing
