/*
 * Drives the relay client library against RelayStub, a scripted relay served with certificates
 * from the test authority. The first tests check that each way a login can fail leaves the
 * matching code in GetLastError, and check the error texts and names. LoggedInNode then logs in
 * once per test, answering the upgrade and the login by hand, and its tests open streams from the
 * relay side to check acceptance, flow-control credit, readiness, resets, pings, draining, link
 * loss and logout. Calls that wait on the relay, such as Login and Listen, run while another
 * thread plays the relay's part, and that thread is joined before results are checked.
 */
#include "support/TestCa.h"
#include "relay/RelayStub.h"
#include "relay/client/CorvaneCreator.h"
#include "relay/client/CorvaneError.h"
#include "relay/client/CorvaneSdk.h"
#include "relay/client/ICorvaneSelector.h"
#include "relay/client/ICorvaneSocket.h"
#include "relay/protocol/Frame.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace velmora::relay {
namespace {

using testing::TestCa;
using testing::RelayStub;
using Frame = RelayStub::Frame;

// 32 hexadecimal characters; the login payload must carry it unchanged.
constexpr const char* kClientId = "00112233445566778899aabbccddeeff";

// The settings every test starts from; a login case's adjust function changes them after this.
void configure(CorvaneSdk& sdk, const std::string& broker, const std::string& caFile)
{
    sdk.SetMode(3);
    sdk.SetBrokerAddress(broker.c_str());
    sdk.SetCipherSuite("AES128-SHA");
    sdk.SetAccount("me@example.com");
    sdk.SetPassword("secret");
    sdk.SetNoDelay(1);
    sdk.SetKeepAlive(1);
    sdk.SetWindowTuning(1);
    sdk.SetClientId(kClientId);
    sdk.SetNodeName("node");
    sdk.SetBrokerCaFile(caFile.c_str());
    sdk.setTimeout(std::chrono::milliseconds(3000));
}

// Asks the kernel for a free loopback port by binding to port 0, reads back which one it gave, and
// closes the socket, so that nothing is expected to be listening there when the login connects.
std::uint16_t closedPort()
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(descriptor);
    return ntohs(address.sin_port);
}

// One login failure: adjust changes the client settings, relay plays the relay's side on its own
// thread (null leaves the relay doing nothing), and expected is the code GetLastError must give;
// wrongNameCertificate serves a certificate issued for another host name.
struct LoginCase {
    const char* name;
    bool wrongNameCertificate = false;
    std::function<void(CorvaneSdk&, const RelayStub&)> adjust;  // after the usual settings
    std::function<void(RelayStub&)> relay;                      // what the relay does
    int expected;
};

TEST(CorvaneSdkTest, LoginFailuresMapToTheCodesTheControllerActsOn)
{
    const auto& ca = TestCa::instance();
    // The relay reads the opening HTTP request, sends answer as it stands and closes, so no 101
    // upgrade is ever sent.
    auto refuseOpening = [](std::string answer) {
        return [answer](RelayStub& stub) {
            if (stub.acceptNode()) {
                stub.readHead();
                stub.sendRaw(answer);
                stub.closeNode();
            }
        };
    };
    // The relay accepts the connection and lets the stub answer the login with code.
    auto loginResult = [](std::uint32_t code) {
        return [code](RelayStub& stub) {
            if (stub.acceptNode())
                stub.answerLogin(code);
        };
    };
    const LoginCase cases[] = {
        {"wrong password", false, nullptr, loginResult(CV_ERROR_AUTH), CV_ERROR_AUTH},
        {"account in use", false, nullptr, loginResult(CV_ERROR_SAME_USER_CONN), CV_ERROR_SAME_USER_CONN},
        {"connection refused", false,
         [](CorvaneSdk& sdk, const RelayStub&) {
             sdk.SetBrokerAddress(("127.0.0.1:" + std::to_string(closedPort())).c_str());
         },
         nullptr, CV_ERROR_SESSION_ERROR},
        {"name that does not resolve", false,
         [](CorvaneSdk& sdk, const RelayStub&) { sdk.SetBrokerAddress("relay.invalid:443"); }, nullptr,
         CV_ERROR_SESSION_ERROR},
        {"closed before TLS", false, nullptr, [](RelayStub& stub) { stub.acceptAndDrop(); }, CV_ERROR_SESSION_ERROR},
        {"closed before the opening answer", false, nullptr,
         [](RelayStub& stub) {
             if (stub.acceptNode()) {
                 stub.readHead();
                 stub.closeNode();
             }
         },
         CV_ERROR_SESSION_ERROR},
        {"certificate from another authority", false,
         [&ca](CorvaneSdk& sdk, const RelayStub&) { sdk.SetBrokerCaFile(ca.otherCaCertificate.c_str()); },
         [](RelayStub& stub) { stub.acceptNode(); }, CV_ERROR_UNKNOWN_CA},
        {"certificate for another name", true, nullptr, [](RelayStub& stub) { stub.acceptNode(); },
         CV_ERROR_SRV_CRT},
        {"broker without a port", false, [](CorvaneSdk& sdk, const RelayStub&) { sdk.SetBrokerAddress("127.0.0.1"); },
         nullptr, CV_ERROR_BROKER_URI},
        {"broker port out of range", false,
         [](CorvaneSdk& sdk, const RelayStub&) { sdk.SetBrokerAddress("relay.example:70000"); }, nullptr,
         CV_ERROR_BROKER_URI},
        {"broker with a path", false,
         [](CorvaneSdk& sdk, const RelayStub&) { sdk.SetBrokerAddress("relay.example/x:443"); }, nullptr,
         CV_ERROR_BROKER_URI},
        {"another cipher label", false, [](CorvaneSdk& sdk, const RelayStub&) { sdk.SetCipherSuite("RC4-MD5"); },
         nullptr, CV_ERROR_NO_CIPHER},
        {"relay draining", false, nullptr,
         refuseOpening("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 17\r\nConnection: close\r\n\r\n"
                       "relay is draining"),
         CV_ERROR_MAINTENANCE},
        {"relay too busy", false, nullptr,
         refuseOpening("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 8\r\nConnection: close\r\n\r\ntoo busy"),
         CV_ERROR_RESOURCE_BUSY},
        {"opening refused as malformed", false, nullptr,
         refuseOpening("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
         CV_ERROR_INPUT_VALUE},
        {"relay ends the link during the login", false, nullptr,
         [](RelayStub& stub) {
             if (!stub.acceptNode())
                 return;
             stub.readHead();
             stub.sendRaw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: velmora-tunnel/1\r\n"
                          "Connection: Upgrade\r\n\r\n");
             Frame login;
             stub.readFrame(login);
             stub.sendFrame(RelayStub::kGoAway, 0, 0, RelayStub::u32(CV_ERROR_MAINTENANCE) + "draining");
         },
         CV_ERROR_MAINTENANCE},
        {"client id not hexadecimal", false, [](CorvaneSdk& sdk, const RelayStub&) { sdk.SetClientId("xyz"); },
         nullptr, CV_ERROR_INPUT_VALUE},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own stub and client, so no state carries from one case to the next.
        RelayStub stub(c.wrongNameCertificate ? ca.wrongNameCertificate : ca.serverCertificate,
                       c.wrongNameCertificate ? ca.wrongNameKey : ca.serverKey);
        CorvaneSdk sdk;
        configure(sdk, stub.broker(), ca.caCertificate);
        if (c.adjust)
            c.adjust(sdk, stub);
        // Login blocks until the relay side is done, so the stub runs on its own thread; it is
        // joined before the error code is read.
        std::thread relay([&] {
            if (c.relay)
                c.relay(stub);
        });
        // Login returns 0 in every failing case, and after a failed login CreateSocket gives no
        // socket.
        EXPECT_EQ(sdk.Login(), 0);
        relay.join();
        EXPECT_EQ(sdk.GetLastError(), c.expected) << sdk.lastFailureDetail();
        EXPECT_EQ(sdk.CreateSocket(0), nullptr);
    }
}

// Codes with a text of their own give that text, others such as 15 give the error's name, and 43
// gives CV_ERROR_UNKNOWN.
TEST(CorvaneSdkTest, FailedLoginTextsAreTheControllersWords)
{
    EXPECT_EQ(loginErrorText(6), "通信エラーが発生しました。");
    EXPECT_EQ(loginErrorText(8), "同一アカウントが使用されています。");
    EXPECT_EQ(loginErrorText(14), "アカウント、またはパスワードが違います");
    EXPECT_EQ(loginErrorText(15), "CV_ERROR_UNKNOWN_CA");
    EXPECT_STREQ(corvaneErrorName(9), "CV_ERROR_SRV_INNTERNALERR");
    EXPECT_STREQ(corvaneErrorName(42), "CV_ERROR_NO_DATA");
    EXPECT_STREQ(corvaneErrorName(43), "CV_ERROR_UNKNOWN");
}

TEST(CorvaneSdkTest, SingletonIsOneObject)
{
    EXPECT_EQ(CorvaneCreator::CreateSingletonSdk(), CorvaneCreator::CreateSingletonSdk());
}

// A node logged in to the stub relay, listening on logical port 8080.
class LoggedInNode : public ::testing::Test {
protected:
    // The disconnect handler records how often it ran and on which thread. The relay side of the
    // login is done by hand so the test can keep the opening request head and the login payload:
    // it answers 101 to the upgrade, reads the login frame and replies with a control frame of
    // kind 2 holding code 0, the relay address and an empty text. The thread is joined here, so
    // every test starts after the login has finished.
    LoggedInNode()
        : m_stub(TestCa::instance().serverCertificate, TestCa::instance().serverKey)
    {
        configure(m_sdk, m_stub.broker(), TestCa::instance().caCertificate);
        m_sdk.SetDisconnectHandler(
            [](void* context) {
                auto* self = static_cast<LoggedInNode*>(context);
                self->m_handlerThread = std::this_thread::get_id();
                ++self->m_handlerRuns;
            },
            this);
        std::thread relay([&] {
            if (m_stub.acceptNode()) {
                m_openingHead = m_stub.readHead();
                m_stub.sendRaw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: velmora-tunnel/1\r\n"
                               "Connection: Upgrade\r\n\r\n");
                Frame login;
                m_stub.readFrame(login);
                m_loginPayload = login.payload;
                m_stub.sendFrame(RelayStub::kControl, 0, 0,
                                 std::string(1, '\2') + RelayStub::u32(0)
                                     + RelayStub::text("https://relay.test:8443/node/") + RelayStub::text(""));
            }
        });
        m_loggedIn = m_sdk.Login() != 0;
        relay.join();
    }

    // Releases the listener if a test made one, then logs out; several tests call Logout
    // themselves, and their handler counts show that a further call does not run the handler
    // again.
    ~LoggedInNode() override
    {
        if (m_listener != nullptr)
            m_listener->Release();
        m_sdk.Logout();
    }

    // Binds the listener to 8080 and blocks in Listen until the relay thread answers the LISTEN.
    void listen8080()
    {
        m_listener = m_sdk.CreateSocket(0);
        ASSERT_NE(m_listener, nullptr);
        ASSERT_EQ(m_listener->Bind(8080), 0);
        std::thread relay([&] { m_stub.answerListen(0); });
        ASSERT_EQ(m_listener->Listen(1), 0);
        relay.join();
    }

    // The relay opens stream id for a client at 203.0.113.7:5555; an accepted stream is not
    // answered.
    void open(std::uint32_t id, std::uint16_t port = 8080)
    {
        m_stub.sendFrame(RelayStub::kOpen, 0, id, RelayStub::u16(port) + RelayStub::u32(0xCB007107) + RelayStub::u16(5555));
    }

    // As the relay does, the request head follows the OPEN at once; the node's refusal is the
    // first frame it sends on the stream.
    Frame refusedOpen(std::uint32_t id, std::uint16_t port = 8080)
    {
        // Frames for other streams are skipped, and the first frame seen on stream id is returned.
        open(id, port);
        m_stub.sendFrame(RelayStub::kData, 0, id, "GET / HTTP/1.1\r\n\r\n");
        Frame answer;
        while (m_stub.readFrame(answer) && answer.streamId != id) {
        }
        return answer;
    }

    ICorvaneSocket* acceptWaiting()
    {
        // Polls Accept up to 200 times, 10 ms apart (about two seconds), since streams arrive on
        // the library's own thread; the peer address of an accepted stream is turned into
        // "host:port" in m_acceptedPeer, and null is returned if nothing came.
        for (int tries = 0; tries < 200; ++tries) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            if (ICorvaneSocket* accepted = m_listener->Accept(reinterpret_cast<sockaddr*>(&address), &length)) {
                char host[127] = {};
                char service[127] = {};
                m_sdk.GetNameInfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                                  sizeof service, 10);
                m_acceptedPeer = std::string(host) + ":" + service;
                return accepted;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }

    RelayStub m_stub;
    CorvaneSdk m_sdk;
    bool m_loggedIn = false;
    std::string m_openingHead;
    std::string m_loginPayload;
    std::string m_acceptedPeer;
    ICorvaneSocket* m_listener = nullptr;
    // Atomic because the handler runs on a thread other than the test's.
    std::atomic<int> m_handlerRuns{0};
    std::thread::id m_handlerThread;
};

TEST_F(LoggedInNode, OpensWithTheNodeNameAndLogsInWithTheAccount)
{
    ASSERT_TRUE(m_loggedIn) << m_sdk.lastFailureDetail();
    // The opening request asks for /node/, the name given to SetNodeName, and asks to upgrade the
    // connection to the tunnel protocol.
    EXPECT_EQ(m_openingHead, "GET /node/ HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: velmora-tunnel/1\r\n"
                             "Connection: Upgrade\r\n\r\n");
    // The login payload is kind 1, then the account, password and client id as length-prefixed
    // texts, then two 32-bit numbers.
    const std::string expected = std::string(1, '\1') + RelayStub::text("me@example.com") + RelayStub::text("secret")
                                 + RelayStub::text(kClientId) + RelayStub::u32(3) + RelayStub::u32(0);
    EXPECT_EQ(m_loginPayload, expected);
    EXPECT_STREQ(m_sdk.GetRelayAddress(), "https://relay.test:8443/node/");
}

TEST_F(LoggedInNode, AcceptedStreamCarriesDataBothWaysWithinCredit)
{
    ASSERT_TRUE(m_loggedIn);
    listen8080();
    // The head follows the OPEN before the node has said anything: the OPEN granted the
    // relay its initial credit.
    open(1);
    // Flag 0x1 marks the end of the stream, so the head and the FIN arrive in one frame and the
    // second Recv below returns 0.
    m_stub.sendFrame(RelayStub::kData, 0x1, 1, "GET / HTTP/1.1\r\n\r\n");
    ICorvaneSocket* stream = acceptWaiting();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(m_acceptedPeer, "203.0.113.7:5555");

    char buffer[64];
    ASSERT_EQ(stream->Recv(buffer, sizeof buffer), 18);
    EXPECT_EQ(std::string(buffer, 18), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(stream->Recv(buffer, sizeof buffer), 0);  // FIN

    // 300 KiB is more than the relay's initial credit: the rest waits for a WINDOW.
    const std::string answer(300 * 1024, 'a');
    // Send runs on another thread because it blocks once the relay's credit is spent: 256 KiB
    // arrive in frames of at most 16384 bytes and Send is still waiting 200 ms later. A WINDOW of
    // 64 KiB covers the remaining 44 KiB, so Send then finishes with the whole 300 KiB.
    auto sent = std::async(std::launch::async, [&] { return stream->Send(answer.data(), answer.size(), 0); });
    std::size_t received = 0;
    Frame frame;
    while (received < 256 * 1024 && m_stub.readFrameOfType(RelayStub::kData, frame)) {
        EXPECT_LE(frame.payload.size(), 16384u);
        received += frame.payload.size();
    }
    EXPECT_EQ(received, 256u * 1024);
    EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    m_stub.sendFrame(RelayStub::kWindow, 0, 1, RelayStub::u32(64 * 1024));
    EXPECT_EQ(sent.get(), static_cast<ssize_t>(answer.size()));
    while (received < answer.size() && m_stub.readFrameOfType(RelayStub::kData, frame))
        received += frame.payload.size();
    EXPECT_EQ(received, answer.size());

    // Shutdown(1) ends the sending side, which reaches the relay as an empty DATA frame with the
    // FIN flag.
    stream->Shutdown(1);
    ASSERT_TRUE(m_stub.readFrameOfType(RelayStub::kData, frame));
    EXPECT_EQ(frame.flags, 0x1);
    EXPECT_TRUE(frame.payload.empty());
    stream->Release();
}

// The descriptor a scheduler polls is readable exactly while a read that never waits has
// something to give.
TEST_F(LoggedInNode, ReadyDescriptorFollowsTheStream)
{
    ASSERT_TRUE(m_loggedIn);
    listen8080();
    // Polls the socket's descriptor with a zero timeout, so the answer reflects the moment of the
    // call.
    auto readable = [](const ICorvaneSocket* socket) {
        pollfd entry{socket->ReadyDescriptor(), POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    };
    // The listener becomes readable while an OPEN waits to be accepted and stops being readable
    // once it has been accepted.
    EXPECT_FALSE(readable(m_listener));
    open(1);
    for (int tries = 0; tries < 200 && !readable(m_listener); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(readable(m_listener));
    ICorvaneSocket* stream = acceptWaiting();
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(readable(m_listener));
    EXPECT_FALSE(readable(stream));
    char buffer[8];
    // With nothing buffered, RecvNow returns kNothingYet instead of waiting.
    EXPECT_EQ(stream->RecvNow(buffer, sizeof buffer), ICorvaneSocket::kNothingYet);

    m_stub.sendFrame(RelayStub::kData, 0, 1, "abc");
    for (int tries = 0; tries < 200 && !readable(stream); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(readable(stream));
    // Two of the three bytes are taken; the descriptor stays readable for the third and goes quiet
    // once it is read.
    EXPECT_EQ(stream->RecvNow(buffer, 2), 2);
    EXPECT_TRUE(readable(stream));  // one byte left
    EXPECT_EQ(stream->Recv(buffer, sizeof buffer), 1);
    EXPECT_FALSE(readable(stream));
    EXPECT_EQ(stream->RecvNow(buffer, sizeof buffer), ICorvaneSocket::kNothingYet);

    m_stub.sendFrame(RelayStub::kData, 0x1, 1, "");
    for (int tries = 0; tries < 200 && !readable(stream); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(readable(stream));  // the end of the stream is readable too
    EXPECT_EQ(stream->RecvNow(buffer, sizeof buffer), 0);
    stream->Release();
}

// A client that stops reading holds back its own stream only.
TEST_F(LoggedInNode, StreamOutOfCreditDoesNotHoldBackAnother)
{
    ASSERT_TRUE(m_loggedIn);
    listen8080();
    open(1);
    ICorvaneSocket* stalled = acceptWaiting();
    open(3);
    ICorvaneSocket* other = acceptWaiting();
    ASSERT_NE(stalled, nullptr);
    ASSERT_NE(other, nullptr);
    const std::string big(512 * 1024, 's');
    // The 512 KiB send blocks after the first 256 KiB of credit; the loop reads frames until that
    // much has reached the relay, ignoring all others.
    auto blocked = std::async(std::launch::async, [&] { return stalled->Send(big.data(), big.size(), 0); });
    Frame frame;
    std::size_t toStalled = 0;
    while (toStalled < 256 * 1024 && m_stub.readFrame(frame)) {
        if (frame.type == RelayStub::kData && frame.streamId == 1)
            toStalled += frame.payload.size();
    }
    // Stream 1 has used up its credit and waits; stream 3 goes ahead.
    EXPECT_EQ(other->Send("quick", 5, 0), 5);
    std::string toOther;
    while (toOther.empty() && m_stub.readFrame(frame)) {
        if (frame.type == RelayStub::kData && frame.streamId == 3)
            toOther = frame.payload;
    }
    EXPECT_EQ(toOther, "quick");
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    stalled->Shutdown(2);  // the stalled sender gives up
    // The blocked Send returns the 256 KiB already sent, not the full 512 KiB.
    EXPECT_EQ(blocked.get(), static_cast<ssize_t>(256 * 1024));
    stalled->Release();
    other->Release();
}

TEST_F(LoggedInNode, ReadingGivesTheRelayCreditAndAnOverrunResetsTheStream)
{
    ASSERT_TRUE(m_loggedIn);
    listen8080();
    open(1);
    ICorvaneSocket* stream = acceptWaiting();
    ASSERT_NE(stream, nullptr);
    // 16 frames of 16384 bytes make 262144 bytes, 256 KiB.
    const std::string piece(16384, 'x');
    for (int index = 0; index < 16; ++index)  // the whole initial window
        m_stub.sendFrame(RelayStub::kData, 0, 1, piece);
    std::vector<char> buffer(256 * 1024);
    std::size_t read = 0;
    while (read < buffer.size()) {
        const ssize_t count = stream->Recv(buffer.data() + read, buffer.size() - read);
        ASSERT_GT(count, 0);
        read += static_cast<std::size_t>(count);
    }
    Frame credit;
    // Reading all of it gives the relay credit back: a WINDOW for stream 1 of at least 128 KiB.
    ASSERT_TRUE(m_stub.readFrameOfType(RelayStub::kWindow, credit));
    EXPECT_EQ(credit.streamId, 1u);
    EXPECT_GE(RelayStub::readU32(credit.payload, 0), 128u * 1024);

    // A second stream, sent more than its window without reading: the node resets it.
    open(3);
    ICorvaneSocket* flooded = acceptWaiting();
    ASSERT_NE(flooded, nullptr);
    // 17 frames make 272 KiB, one frame beyond the window, and nothing reads stream 3, so the node
    // answers with a DATA frame carrying flag 0x2, the reset.
    for (int index = 0; index < 17; ++index)
        m_stub.sendFrame(RelayStub::kData, 0, 3, piece);
    Frame reset;
    ASSERT_TRUE(m_stub.readFrameOfType(RelayStub::kData, reset));
    EXPECT_EQ(reset.streamId, 3u);
    EXPECT_EQ(reset.flags, 0x2);
    stream->Release();
    flooded->Release();
}

// A relay opens a stream right behind its answer to LISTEN when a request was waiting for
// the node: both arrive in one read, before the caller of Listen has woken, and the stream
// is still the listener's.
TEST_F(LoggedInNode, AStreamOpenedRightBehindTheListenAnswerIsAccepted)
{
    ASSERT_TRUE(m_loggedIn);
    m_listener = m_sdk.CreateSocket(0);
    ASSERT_NE(m_listener, nullptr);
    ASSERT_EQ(m_listener->Bind(8080), 0);
    std::thread relay([&] {
        Frame listen;
        ASSERT_TRUE(m_stub.readFrameOfType(RelayStub::kControl, listen));
        std::string bytes;
        // Kind 4 with port 8080 and code 0 answers the LISTEN; the OPEN and the request head
        // follow in the same write, so all three can reach the node in one read.
        appendFrame(bytes, FrameType::Control, 0, 0, std::string(1, '\4') + RelayStub::u16(8080) + RelayStub::u32(0));
        appendFrame(bytes, FrameType::Open, 0, 1, RelayStub::u16(8080) + RelayStub::u32(0xCB007107) + RelayStub::u16(5555));
        appendFrame(bytes, FrameType::Data, 0, 1, "GET / HTTP/1.1\r\n\r\n");
        m_stub.sendRaw(bytes);
    });
    ASSERT_EQ(m_listener->Listen(1), 0);
    relay.join();
    ICorvaneSocket* accepted = acceptWaiting();
    ASSERT_NE(accepted, nullptr);
    char head[64] = {};
    EXPECT_EQ(accepted->Recv(head, sizeof head), 18);
    accepted->Release();
}

TEST_F(LoggedInNode, OpenForAPortNotListenedIsRefusedAndPingsAreAnswered)
{
    ASSERT_TRUE(m_loggedIn);
    listen8080();
    // Port 80 has no listener, so the node refuses stream 5 with a WINDOW frame carrying the reset
    // flag.
    const Frame refused = refusedOpen(5, 80);
    EXPECT_EQ(refused.type, RelayStub::kWindow);
    EXPECT_EQ(refused.streamId, 5u);
    EXPECT_EQ(refused.flags, 0x2);  // RST

    // The node sends the ping's eight bytes back unchanged in a PONG.
    m_stub.sendFrame(RelayStub::kPing, 0, 0, "12345678");
    Frame pong;
    ASSERT_TRUE(m_stub.readFrameOfType(RelayStub::kPong, pong));
    EXPECT_EQ(pong.payload, "12345678");
}

TEST_F(LoggedInNode, DeathFailsEverySocketWakesSelectorsAndRunsTheHandlerOnce)
{
    ASSERT_TRUE(m_loggedIn);
    listen8080();
    open(1);
    ICorvaneSocket* stream = acceptWaiting();
    ASSERT_NE(stream, nullptr);
    ICorvaneSelector* selector = CorvaneCreator::CreateSelector();
    ASSERT_TRUE(selector->Add(stream, ICorvaneSelector::kReadable));
    int events = 0;
    // With nothing to read, a 50 ms wait returns no socket and sets CV_ERROR_TIMEOUT.
    EXPECT_EQ(selector->Wait(&events, 50), nullptr);
    EXPECT_EQ(selector->GetLastError(), CV_ERROR_TIMEOUT);

    // A Recv that is already waiting when the link closes must return -1.
    auto blockedRecv = std::async(std::launch::async, [&] {
        char byte;
        return stream->Recv(&byte, 1);
    });
    // Closing the link wakes the selector with the stream marked readable, and makes the waiting
    // Recv, a later Send and Accept all fail with CV_ERROR_DISCONN.
    m_stub.closeNode();
    EXPECT_EQ(selector->Wait(&events, 10000), stream);
    EXPECT_EQ(events & ICorvaneSelector::kReadable, ICorvaneSelector::kReadable);
    EXPECT_EQ(blockedRecv.get(), -1);
    EXPECT_EQ(stream->GetLastError(), CV_ERROR_DISCONN);
    EXPECT_EQ(stream->Send("x", 1, 0), -1);
    EXPECT_EQ(m_listener->Accept(nullptr, nullptr), nullptr);
    EXPECT_EQ(m_listener->GetLastError(), CV_ERROR_DISCONN);

    m_sdk.Logout();  // joins the handler
    EXPECT_EQ(m_handlerRuns, 1);
    // The handler ran once, on a thread other than the test's, and a second Logout does not run it
    // again.
    EXPECT_NE(m_handlerThread, std::this_thread::get_id());
    m_sdk.Logout();
    EXPECT_EQ(m_handlerRuns, 1);
    selector->Release(1);
    stream->Release();
}

TEST_F(LoggedInNode, DrainingRelayLetsOpenStreamsFinishButOpensNoMore)
{
    ASSERT_TRUE(m_loggedIn);
    listen8080();
    open(1);
    ICorvaneSocket* stream = acceptWaiting();
    ASSERT_NE(stream, nullptr);
    // A GOAWAY with the maintenance code puts the node into draining: a new OPEN is refused with a
    // reset, while the stream already accepted can still send.
    m_stub.sendFrame(RelayStub::kGoAway, 0, 0, RelayStub::u32(CV_ERROR_MAINTENANCE) + "draining");
    EXPECT_EQ(refusedOpen(3).flags, 0x2);  // refused
    EXPECT_EQ(stream->Send("late answer", 11, 0), 11);
    Frame data;
    // Frames for the refused stream 3 may come first; the loop skips them until the late answer on
    // stream 1.
    while (m_stub.readFrameOfType(RelayStub::kData, data) && data.streamId != 1) {
        EXPECT_EQ(data.flags, 0x2);  // the refused stream's head is answered by a reset at most
    }
    EXPECT_EQ(data.payload, "late answer");
    // Draining alone does not run the handler; it runs once after the link closes and Logout
    // finishes.
    EXPECT_EQ(m_handlerRuns, 0);
    m_stub.closeNode();
    m_sdk.Logout();
    EXPECT_EQ(m_handlerRuns, 1);
    stream->Release();
}

TEST_F(LoggedInNode, MalformedFrameEndsTheLinkWithGoAway9)
{
    ASSERT_TRUE(m_loggedIn);
    // Data on stream 0 is not allowed, so the node ends the link with a GOAWAY whose code is 9,
    // and the handler has run once by the time Logout returns.
    m_stub.sendFrame(RelayStub::kData, 0, 0, "data on stream 0");
    Frame goodbye;
    ASSERT_TRUE(m_stub.readFrameOfType(RelayStub::kGoAway, goodbye));
    EXPECT_EQ(RelayStub::readU32(goodbye.payload, 0), 9u);
    m_sdk.Logout();
    EXPECT_EQ(m_handlerRuns, 1);
}

// A relay that stays connected but silent (a blackholed link): the node pings it, then
// gives the link up and runs the handler, without any help from TCP.
TEST(CorvaneSdkLivenessTest, SilentRelayIsPingedThenGivenUp)
{
    const auto& ca = TestCa::instance();
    RelayStub stub(ca.serverCertificate, ca.serverKey);
    CorvaneSdk sdk;
    configure(sdk, stub.broker(), ca.caCertificate);
    // Three short durations, so the pinging and the giving up both happen within the five seconds
    // the test polls.
    sdk.setLiveness({std::chrono::milliseconds(300), std::chrono::milliseconds(1500), std::chrono::milliseconds(1000)});
    std::atomic<int> runs{0};
    sdk.SetDisconnectHandler([](void* count) { ++*static_cast<std::atomic<int>*>(count); }, &runs);
    // The relay answers the login and then says nothing more, not even to pings.
    std::thread relay([&] {
        if (stub.acceptNode())
            stub.answerLogin(0);
    });
    ASSERT_NE(sdk.Login(), 0) << sdk.lastFailureDetail();
    relay.join();
    Frame ping;
    // A ping carries 8 bytes of payload.
    ASSERT_TRUE(stub.readFrameOfType(RelayStub::kPing, ping));
    EXPECT_EQ(ping.payload.size(), 8u);
    for (int tries = 0; tries < 100 && runs == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs, 1);
    // After the link is given up, no socket can be made and the error is CV_ERROR_DISCONN.
    EXPECT_EQ(sdk.CreateSocket(0), nullptr);
    EXPECT_EQ(sdk.GetLastError(), CV_ERROR_DISCONN);
}

TEST_F(LoggedInNode, LogOutSaysGoodbyeAndRunsTheHandlerOnce)
{
    ASSERT_TRUE(m_loggedIn);
    // The GOAWAY reader runs on its own thread, started before Logout; 99 stands for no GOAWAY
    // arriving, and a clean logout must send code 0.
    auto goodbye = std::async(std::launch::async, [&] {
        Frame frame;
        return m_stub.readFrameOfType(RelayStub::kGoAway, frame) ? RelayStub::readU32(frame.payload, 0) : 99u;
    });
    m_sdk.Logout();
    EXPECT_EQ(goodbye.get(), 0u);
    EXPECT_EQ(m_handlerRuns, 1);
    EXPECT_EQ(m_sdk.CreateSocket(0), nullptr);
}

}  // namespace
}  // namespace velmora::relay
