// The real server at its connection cap: idle peers make room for new clients, and a client
// that finds every connection busy is told so instead of being reset.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

class ConnectionLimitTest : public ::testing::Test {
protected:
    TempDir m_dir;
    std::unique_ptr<ServerProcess> m_server;
    int m_baseDescriptors = 0;
    int m_baseThreads = 0;

    void start(const std::string& maxConnections)
    {
        m_server = std::make_unique<ServerProcess>(m_dir.path(),
                                                   std::vector<std::string>{"--max-connections", maxConnections});
        m_baseDescriptors = countEntries(proc() + "/fd");
        m_baseThreads = countEntries(proc() + "/task");
    }
    std::string proc() const { return "/proc/" + std::to_string(m_server->pid()); }
    // Connections shut down to make room and refused sockets leave nothing behind.
    void expectNothingLeftOnceAllClosed()
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline
               && (countEntries(proc() + "/fd") > m_baseDescriptors || countEntries(proc() + "/task") > m_baseThreads))
            std::this_thread::sleep_for(100ms);
        EXPECT_LE(countEntries(proc() + "/fd"), m_baseDescriptors);
        EXPECT_LE(countEntries(proc() + "/task"), m_baseThreads);
    }

    std::vector<std::unique_ptr<RawClient>> connect(int count)
    {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int index = 0; index < count; ++index) {
            clients.push_back(std::make_unique<RawClient>(m_server->port()));
            EXPECT_TRUE(clients.back()->connected());
        }
        return clients;
    }
    std::string exchange(const std::string& request)
    {
        RawClient client(m_server->port());
        client.send(request);
        return client.readUntilClosed(5s);
    }
    std::string log() const { return readFile(m_dir.path() + "/RootDir/MyStorage/vldsktop.log"); }
};

const std::string kBrew = "BREW /node/ HTTP/1.1\r\n\r\n";

TEST_F(ConnectionLimitTest, IdlePeersMakeRoomOldestFirst)
{
    start("20");
    // Silent peers, and some that dawdle over their request head: all of them are idle.
    auto first = connect(10);
    for (auto& client : first)
        client->send("GET /node/ HTT");
    std::this_thread::sleep_for(100ms);
    auto later = connect(20);
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(parseResponse(exchange(kBrew)).statusLine, "HTTP/1.0 501 Not Implemented");

    // The ten that came first (and one more for the client just served) made room; the
    // rest are still open.
    for (auto& client : first)
        EXPECT_TRUE(client->closedWithin(2s));
    EXPECT_TRUE(later[0]->closedWithin(2s));
    for (std::size_t index = 1; index < later.size(); ++index)
        EXPECT_FALSE(later[index]->closedWithin(10ms)) << index;
    EXPECT_NE(log().find("no free connection slot; closed the connection idle longest"), std::string::npos);
    first.clear();
    later.clear();
    expectNothingLeftOnceAllClosed();
}

TEST_F(ConnectionLimitTest, EveryConnectionBusyIsAnswered503ThenServedAgain)
{
    start("3");
    // Uploads in progress: the head is complete and the body still arriving.
    auto uploads = connect(3);
    for (std::size_t index = 0; index < uploads.size(); ++index) {
        uploads[index]->send("PUT /node/MyStorage/up" + std::to_string(index)
                             + ".txt HTTP/1.1\r\nContent-Length: 10\r\nAuthorization: "
                             + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n\r\nhello");
    }
    std::this_thread::sleep_for(300ms);

    // The refused client has sent its request before the answer; it still reads the answer.
    const ParsedResponse refused = parseResponse(exchange(kBrew));
    EXPECT_EQ(refused.statusLine, "HTTP/1.0 503 Service Unavailable");
    EXPECT_EQ(refused.header("Connection"), "close");
    EXPECT_FALSE(refused.body.empty());
    // One that has sent nothing is answered too.
    RawClient silent(m_server->port());
    EXPECT_EQ(parseResponse(silent.readUntilClosed(5s)).statusLine, "HTTP/1.0 503 Service Unavailable");

    // No upload was cut short, and once one is answered its slot is free again.
    uploads[0]->send("world");
    EXPECT_EQ(parseResponse(uploads[0]->readResponse()).statusLine, "HTTP/1.1 201 Created");
    EXPECT_EQ(readFile(m_dir.path() + "/RootDir/MyStorage/up0.txt"), "helloworld");
    uploads[0].reset();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(parseResponse(exchange(kBrew)).statusLine, "HTTP/1.0 501 Not Implemented");
    EXPECT_NE(log().find("no free connection slot; every connection is busy, answered 503"), std::string::npos);
    uploads.clear();
    expectNothingLeftOnceAllClosed();
}

// A server allowed few open files, asked for more connections than fit: it holds no more
// than fit, and once it is out of descriptors a new client is still answered 503 at once
// instead of waiting unanswered in the kernel's queue (or a worker spinning on it).
TEST_F(ConnectionLimitTest, OutOfOpenFilesNewClientsAreStillAnswered)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers' runtime cannot work in a process out of open files";
    m_server = std::make_unique<ServerProcess>(m_dir.path(), std::vector<std::string>{"--max-connections", "1000"}, 64);
    EXPECT_NE(log().find("the limit of open files leaves room for 16 connections."), std::string::npos) << log();
    const int descriptorsAtRest = countEntries(proc() + "/fd");
    std::vector<std::unique_ptr<RawClient>> uploads;
    for (int index = 0; index < 16; ++index) {
        uploads.push_back(std::make_unique<RawClient>(m_server->port()));
        uploads.back()->send("PUT /node/MyStorage/up" + std::to_string(index)
                             + ".txt HTTP/1.1\r\nContent-Length: 10\r\nAuthorization: "
                             + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n\r\nhello");
    }
    // Each upload holds its connection and the file it writes before the others come.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (countEntries(proc() + "/fd") < descriptorsAtRest + 32 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Refused clients that stay connected hold the rest of the descriptors for a while.
    std::vector<std::unique_ptr<RawClient>> lingering;
    for (int index = 0; index < 40; ++index)
        lingering.push_back(std::make_unique<RawClient>(m_server->port()));
    std::this_thread::sleep_for(300ms);

    const ParsedResponse answered = parseResponse(exchange(kBrew));
    EXPECT_NE(answered.statusLine.find(" 503 Service Unavailable"), std::string::npos) << answered.statusLine;

    // Once the refused clients leave, the uploads finish whole and the server serves again.
    lingering.clear();
    std::this_thread::sleep_for(300ms);
    for (auto& upload : uploads)
        upload->send("world");
    for (auto& upload : uploads)
        EXPECT_EQ(parseResponse(upload->readResponse()).statusLine, "HTTP/1.1 201 Created");
    EXPECT_EQ(readFile(m_dir.path() + "/RootDir/MyStorage/up15.txt"), "helloworld");
    uploads.clear();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(parseResponse(exchange(kBrew)).statusLine, "HTTP/1.0 501 Not Implemented");
}

}  // namespace
}  // namespace velmora::testing
