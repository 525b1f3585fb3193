// The real server over real sockets: framing, keep-alive, limits and an orderly stop.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets its own profile folder. The server starts only when start is called, with any
// extra arguments passed through.
class ServeTest : public ::testing::Test {
protected:
    TempDir m_dir;
    std::unique_ptr<ServerProcess> m_server;

    void start(std::vector<std::string> extra = {})
    {
        m_server = std::make_unique<ServerProcess>(m_dir.path(), std::move(extra));
    }
    // Opens a new connection for each request and returns only the first response. The connection
    // closes when the client goes out of scope.
    std::string exchange(const std::string& request)
    {
        RawClient client(m_server->port());
        client.send(request);
        return client.readResponse();
    }
};

TEST_F(ServeTest, ReadyLineNamesPortAndNodeAndFoldersExist)
{
    start();
    EXPECT_EQ(m_server->readyLine(),
              "VelmoraDesk serving http://127.0.0.1:" + std::to_string(m_server->port()) + "/node/");
    EXPECT_EQ(countEntries(m_dir.path() + "/RootDir/public_html"), 0);
    // The application log is written at start-up, so MyStorage is never empty.
    EXPECT_GE(countEntries(m_dir.path() + "/RootDir/MyStorage"), 1);  // the application log
    EXPECT_NE(readFile(m_dir.path() + "/RootDir/MyStorage/vldsktop.log").find("[VelmoraWin] LocalWebServer"),
              std::string::npos);
}

// The server loads no desktop toolkit: the window's libraries would cost it some 40 MB of
// memory and start-up time for nothing.
TEST_F(ServeTest, ServerLoadsNoDesktopLibraries)
{
    start();
    const std::string maps = readFile("/proc/" + std::to_string(m_server->pid()) + "/maps");
    // An empty read would make every check below pass trivially, so the test stops here instead.
    ASSERT_FALSE(maps.empty());
    for (const char* library : {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

TEST_F(ServeTest, AddressesAfterTheReadyLineReachTheNode)
{
    start();
    const std::string port = std::to_string(m_server->port());
    // Group 1 is the whole printed URL and group 2 its address. The port must be the one the
    // server listens on.
    const std::regex reachable("Reachable on this network at (http://([0-9.]+):" + port +
                               "/node/) \\(listening on all interfaces\\)");
    std::vector<std::string> lines = m_server->linesAfterReadyLine();
    // The run's events follow the addresses: the start, then every listener running.
    const auto events = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("state ", 0) == 0;
    });
    EXPECT_EQ(std::vector<std::string>(events, lines.end()),
              (std::vector<std::string>{"state Connect", "state Logout"}));
    // Once the events are removed, only the address lines remain.
    lines.erase(events, lines.end());
    ASSERT_FALSE(lines.empty()) << "the ready line must say where else the node can be reached";
    int addresses = 0;
    for (const std::string& line : lines) {
        std::smatch match;
        if (!std::regex_match(line, match, reachable)) {
            EXPECT_EQ(line, "Listening on all interfaces; this machine has no network address besides loopback");
            continue;
        }
        ++addresses;
        // A loopback address must not be printed as reachable from the network.
        EXPECT_NE(match[2].str().rfind("127.", 0), 0u) << line;
        // A person on the network can follow the printed address.
        const CurlResult reached = runCurl({"--noproxy", "*", "--max-time", "5", match[1].str()});
        EXPECT_EQ(reached.exitStatus, 0) << line;
        EXPECT_NE(reached.httpStatus, 0) << line;
    }
    // Either at least one address was printed, or the no-address line is the only line.
    EXPECT_TRUE(addresses > 0 || lines.size() == 1u) << "the no-address line stands alone";
}

TEST_F(ServeTest, UnhandledMethodIsAnswered501WithTheDefaultHead)
{
    start();
    const ParsedResponse response = parseResponse(exchange("FOO /node/ HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Without keep-alive the refusal is an HTTP/1.0 answer.
    EXPECT_EQ(response.statusLine, "HTTP/1.0 501 Not Implemented");
    // The head must hold exactly these five fields in this order, with Content-Length 0 and a Date
    // that ends in " JST".
    ASSERT_EQ(response.headers.size(), 5u);
    EXPECT_EQ(response.headers[0].first, "Connection");
    EXPECT_EQ(response.headers[1].first, "Server");
    EXPECT_EQ(response.headers[2].first, "Content-Type");
    EXPECT_EQ(response.headers[3], (std::pair<std::string, std::string>{"Content-Length", "0"}));
    EXPECT_EQ(response.headers[4].first, "Date");
    EXPECT_EQ(response.headers[4].second.substr(response.headers[4].second.size() - 4), " JST");
}

TEST_F(ServeTest, KeptAliveConnectionWaitsThreeHundredMilliseconds)
{
    start();
    const std::string keepAlive = "BREW /node/ HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";

    RawClient prompt(m_server->port());
    prompt.send(keepAlive);
    // With keep-alive the same refusal comes as HTTP/1.1 and the connection stays open.
    EXPECT_EQ(parseResponse(prompt.readResponse()).statusLine, "HTTP/1.1 501 Not Implemented");
    // 150 ms is inside the 300 ms idle limit, so the second request on this connection is served.
    std::this_thread::sleep_for(150ms);
    prompt.send(keepAlive);
    EXPECT_EQ(parseResponse(prompt.readResponse()).statusLine, "HTTP/1.1 501 Not Implemented");

    RawClient late(m_server->port());
    late.send(keepAlive);
    EXPECT_FALSE(late.readResponse().empty());
    // 450 ms is past the idle limit, so the server has already closed the connection and the
    // second request gets no answer.
    std::this_thread::sleep_for(450ms);
    late.send(keepAlive);
    EXPECT_TRUE(late.readResponse(1s).empty());
    EXPECT_TRUE(late.closedWithin(1s));

    RawClient plain(m_server->port());
    plain.send("BREW /node/ HTTP/1.1\r\n\r\n");
    // A request without a Connection field is answered as HTTP/1.0 and then closed.
    EXPECT_EQ(parseResponse(plain.readResponse()).statusLine, "HTTP/1.0 501 Not Implemented");
    EXPECT_TRUE(plain.closedWithin(1000ms));
}

TEST_F(ServeTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent)
{
    start();
    RawClient client(m_server->port());
    client.send("PUT /node/MyStorage/a.txt HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\nAuthorization: "
                + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n\r\n");
    const std::string interim = client.readResponse(2s);
    // The interim 100 Continue comes while the body is still unsent and carries Content-Length 0.
    // Only then is the body sent and the 201 read.
    EXPECT_EQ(parseResponse(interim).statusLine, "HTTP/1.1 100 Continue");
    EXPECT_EQ(parseResponse(interim).header("Content-Length"), "0");
    client.send("hello");
    EXPECT_EQ(parseResponse(client.readResponse()).statusLine, "HTTP/1.1 201 Created");
    EXPECT_EQ(readFile(m_dir.path() + "/RootDir/MyStorage/a.txt"), "hello");
}

TEST_F(ServeTest, HeadSplitAcrossPacketsAndPipelinedRequests)
{
    start();
    RawClient client(m_server->port());
    // The head is cut inside the version and sent after a 50 ms pause. The second part also holds
    // a whole second request, and each is answered in order.
    client.send("BREW /node/ HT");
    std::this_thread::sleep_for(50ms);
    client.send("TP/1.1\r\nConnection: keep-alive\r\n\r\nBREW /node/ HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(parseResponse(client.readResponse()).statusLine, "HTTP/1.1 501 Not Implemented");
    EXPECT_EQ(parseResponse(client.readResponse()).statusLine, "HTTP/1.1 501 Not Implemented");
}

TEST_F(ServeTest, OversizedHeadIsRefusedWith400AndClosed)
{
    start();
    RawClient client(m_server->port());
    // A 70 KiB field makes the head too large. The refusal is read until the server closes the
    // connection.
    client.send("GET /node/ HTTP/1.1\r\nX-Filler: " + std::string(70 * 1024, 'x') + "\r\n\r\n");
    const std::string answer = client.readUntilClosed(5s);
    EXPECT_EQ(parseResponse(answer).statusLine, "HTTP/1.0 400 Bad Request");
}

TEST_F(ServeTest, ManyConnectionsLeaveNoThreadsOrDescriptorsBehind)
{
    start();
    const std::string proc = "/proc/" + std::to_string(m_server->pid());
    // The baseline is taken after start-up, so the listener's own descriptors and threads are
    // already counted.
    const int baseDescriptors = countEntries(proc + "/fd");
    const int baseThreads = countEntries(proc + "/task");

    std::vector<std::thread> clients;
    // 4 workers each open 300 keep-alive connections one after another, 1200 in all, and read one
    // answer on each.
    for (int worker = 0; worker < 4; ++worker) {
        clients.emplace_back([&] {
            for (int index = 0; index < 300; ++index) {
                RawClient client(m_server->port());
                client.send("BREW /node/ HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
                client.readResponse();
            }
        });
    }
    for (auto& client : clients)
        client.join();

    // Threads end 300 ms after their last answer and are reaped on the next accept round.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls for up to 10 s until both counts fall back to their baseline.
    while (std::chrono::steady_clock::now() < deadline
           && (countEntries(proc + "/fd") > baseDescriptors || countEntries(proc + "/task") > baseThreads))
        std::this_thread::sleep_for(100ms);
    EXPECT_LE(countEntries(proc + "/fd"), baseDescriptors);
    EXPECT_LE(countEntries(proc + "/task"), baseThreads);
}

TEST_F(ServeTest, TermStopsInOrderEvenWithOpenConnections)
{
    start();
    // idle never sends anything. kept has one answered request and is still open, so the stop must
    // handle both kinds of connection.
    RawClient idle(m_server->port());
    RawClient kept(m_server->port());
    kept.send("BREW /node/ HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    kept.readResponse();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(m_server->stop(SIGTERM), 0);
    // The stop must finish in under 3 s and must close the idle connection.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_TRUE(idle.closedWithin(1s));
}

TEST_F(ServeTest, InterruptAlsoStopsCleanly)
{
    start();
    // SIGINT must give the same exit status 0 as SIGTERM.
    EXPECT_EQ(m_server->stop(SIGINT), 0);
    // The stop sequence is reported before the process ends.
    const std::vector<std::string> lines = m_server->linesAfterReadyLine();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"state Disconnect", "state Login"}));
    EXPECT_NE(readFile(m_dir.path() + "/RootDir/MyStorage/vldsktop.log").find("Server Terminate start."),
              std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
