// `velmoradesk serve` with a relay named in its profile, against a scripted relay: the
// login, the listeners, the printed address, one request through a stream and the goodbye.
#include "support/TestCa.h"
#include "relay/RelayStub.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace velmora::testing {
namespace {

// Profile entries that point the run at the stub's loopback port, give the relay account, trust
// the test CA and set GeneralInfo.PublicAccess to 1.
std::vector<std::string> relaySettings(const RelayStub& stub)
{
    return {"CVInfo.Broker=" + stub.broker(), "CVInfo.Account=relay@example.com", "CVInfo.Password=relay-pass",
            "CVInfo.BrokerCA=" + TestCa::instance().caCertificate, "GeneralInfo.PublicAccess=1"};
}

// The answer without its Date line, which differs from one second to the next.
std::string withoutDate(std::string answer)
{
    const std::size_t date = answer.find("\r\nDate: ");
    if (date != std::string::npos)
        answer.erase(date, answer.find("\r\n", date + 2) - date);
    return answer;
}

TEST(ServeWithRelayTest, LogsInListensAndAnswersThroughTheRelayAsLocally)
{
    TempDir dir;
    RelayStub stub(TestCa::instance().serverCertificate, TestCa::instance().serverKey);
    prepareProfile(dir.path(), relaySettings(stub));
    std::filesystem::create_directories(dir.path() + "/RootDir/MyStorage");
    writeFile(dir.path() + "/RootDir/MyStorage/f.txt", "through the tunnel");

    std::string login;
    std::vector<std::uint16_t> ports;
    // The relay's side runs on its own thread, alongside the server's start, so the login and both
    // listens are answered as the node sends them.
    std::thread relay([&] {
        if (!stub.acceptNode())
            return;
        login = stub.answerLogin(0, "https://127.0.0.1:8443/node/");
        // The two LISTEN requests are answered in the order they come; the test expects 80 and
        // then 8080.
        ports.push_back(stub.answerListen());
        ports.push_back(stub.answerListen());
    });
    ServerProcess server(dir.path());
    relay.join();
    EXPECT_EQ(server.linesAfterReadyLine().at(0), "VelmoraDesk relay https://127.0.0.1:8443/node/");
    EXPECT_EQ(ports, (std::vector<std::uint16_t>{80, 8080}));
    EXPECT_NE(login.find("relay@example.com"), std::string::npos);

    const std::string request = "GET /node/MyStorage/f.txt HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n"
                                "Range: bytes=8-\r\nAuthorization: "
                                + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n\r\n";
    // Opens stream 1 to port 8080, then sends the request split at byte 20 across two data frames,
    // so the node must join pieces of one head.
    stub.sendFrame(RelayStub::kOpen, 0, 1, RelayStub::u16(8080) + RelayStub::u32(0xCB007107) + RelayStub::u16(5555));
    stub.sendFrame(RelayStub::kData, 0, 1, request.substr(0, 20));
    stub.sendFrame(RelayStub::kData, 0, 1, request.substr(20));
    std::string throughRelay;
    RelayStub::Frame frame;
    while (stub.readFrame(frame)) {
        if (frame.type != RelayStub::kData || frame.streamId != 1)
            continue;
        throughRelay += frame.payload;
        // Either of the two low flag bits marks the end of the node's side of the stream.
        if (frame.flags & 0x3)
            break;
    }
    // The stub then ends its own side of stream 1 with flag 0x1 and no payload.
    stub.sendFrame(RelayStub::kData, 0x1, 1, "");

    // The same request sent straight to the local port; both answers must match once their Date
    // lines are removed.
    RawClient local(server.port());
    local.send(request);
    const std::string direct = local.readUntilClosed();
    EXPECT_EQ(withoutDate(throughRelay), withoutDate(direct));
    // Range bytes=8- on "through the tunnel" gives a 206 with the text from offset 8, "the
    // tunnel".
    EXPECT_EQ(direct.substr(8, 4), " 206") << direct;
    EXPECT_TRUE(direct.ends_with("e tunnel")) << direct;

    // Stopping says goodbye to the relay.
    std::thread goodbye([&] {
        RelayStub::Frame last;
        stub.readFrameOfType(RelayStub::kGoAway, last);
        EXPECT_EQ(RelayStub::readU32(last.payload, 0), 0u);
    });
    EXPECT_EQ(server.stop(SIGTERM), 0);
    goodbye.join();
}

TEST(ServeWithRelayTest, RefusedLoginEndsTheRunWithTheControllersText)
{
    TempDir dir;
    RelayStub stub(TestCa::instance().serverCertificate, TestCa::instance().serverKey);
    prepareProfile(dir.path(), relaySettings(stub));
    // The stub answers the login with code 14, so the LOGIN_RESULT carries "refused" as its text.
    std::thread relay([&] {
        if (stub.acceptNode())
            stub.answerLogin(14);
    });
    // The run must end with a nonzero status, and its stderr must hold the controller's message
    // for code 14 with the code in parentheses.
    const CommandResult run = runVelmoradesk({"serve", "--profile-dir", dir.path(), "--port", "0"});
    relay.join();
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_NE(run.err.find("アカウント、またはパスワードが違います (14)"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace velmora::testing
