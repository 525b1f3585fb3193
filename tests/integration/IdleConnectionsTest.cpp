// The real server holding a crowd of silent connections: they cost no thread each, and a
// request among them is still answered.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

int threadsOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// As many connections as the descriptor limit allows, up to wanted: the test process holds
// one end of each and the server the other, so both need the room. The server inherits the
// raised limit.
int connectionsAllowed(int wanted)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    return std::min<int>(wanted, static_cast<int>(limit.rlim_cur) - 100);
}

TEST(IdleConnections, ThousandsAreHeldByAFewThreadsAndOthersStillServed)
{
    const int count = connectionsAllowed(2000);
    ASSERT_GE(count, 500) << "the descriptor limit leaves too little room";

    TempDir dir;
    ServerProcess server(dir.path(), {"--max-connections", "4096"});
    const std::string proc = "/proc/" + std::to_string(server.pid());
    const int baseDescriptors = countEntries(proc + "/fd");
    const int baseThreads = threadsOf(server.pid());
    ASSERT_GT(baseThreads, 0);

    std::vector<std::unique_ptr<RawClient>> idle;
    idle.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        idle.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(idle.back()->connected()) << index;
    }
    // Every one of them accepted and held open.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && countEntries(proc + "/fd") < baseDescriptors + count)
        std::this_thread::sleep_for(50ms);
    EXPECT_GE(countEntries(proc + "/fd"), baseDescriptors + count);
    EXPECT_LE(threadsOf(server.pid()), baseThreads) << "silent connections must not hold threads";

    // A newcomer and one of the crowd are both answered, and the rest stay open.
    RawClient newcomer(server.port());
    newcomer.send("BREW /node/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(parseResponse(newcomer.readResponse()).statusLine, "HTTP/1.0 501 Not Implemented");
    RawClient& member = *idle[static_cast<std::size_t>(count / 2)];
    member.send("BREW /node/ HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(parseResponse(member.readResponse()).statusLine, "HTTP/1.1 501 Not Implemented");
    EXPECT_FALSE(idle.front()->closedWithin(10ms));
    EXPECT_FALSE(idle.back()->closedWithin(10ms));
    EXPECT_LE(threadsOf(server.pid()), baseThreads);

    // Stopping ends them all.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(server.stop(SIGTERM), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_TRUE(idle.front()->closedWithin(1s));
}

// Uploads whose bodies stall keep their workers; others are still served because more
// workers are started, and the extra ones end once the work is done.
TEST(IdleConnections, RequestsBlockedInHandlersDoNotHoldUpOthers)
{
    TempDir dir;
    ServerProcess server(dir.path());
    const int baseThreads = threadsOf(server.pid());
    constexpr int kStalled = 24;  // more than the workers kept on any machine this runs on
    std::vector<std::unique_ptr<RawClient>> uploads;
    for (int index = 0; index < kStalled; ++index) {
        uploads.push_back(std::make_unique<RawClient>(server.port()));
        uploads.back()->send("PUT /node/MyStorage/up" + std::to_string(index)
                             + ".txt HTTP/1.1\r\nContent-Length: 10\r\nAuthorization: "
                             + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n\r\nhello");
    }

    RawClient newcomer(server.port());
    newcomer.send("BREW /node/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(parseResponse(newcomer.readResponse()).statusLine, "HTTP/1.0 501 Not Implemented");

    for (int index = 0; index < kStalled; ++index) {
        auto& upload = *uploads[static_cast<std::size_t>(index)];
        upload.send("world");
        EXPECT_EQ(parseResponse(upload.readResponse()).statusLine, "HTTP/1.1 201 Created") << index;
    }
    uploads.clear();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && threadsOf(server.pid()) > baseThreads)
        std::this_thread::sleep_for(100ms);
    EXPECT_LE(threadsOf(server.pid()), baseThreads);
}

// Clients that trickle a head or a body, and clients that stop reading a large download,
// each tie up their own connection and nothing more: others are answered meanwhile, and
// heads that are still arriving hold no thread at all.
TEST(IdleConnections, SlowClientsTieUpOnlyTheirOwnConnections)
{
    TempDir dir;
    ServerProcess server(dir.path());
    const std::string storage = dir.path() + "/RootDir/MyStorage";
    std::filesystem::create_directories(storage);
    {
        std::ofstream big(storage + "/big.bin", std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int index = 0; index < 64; ++index)
            big << block;
    }
    const int baseThreads = threadsOf(server.pid());
    const std::string credentials =
        "Authorization: " + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n";
    auto answeredAtOnce = [&] {
        RawClient newcomer(server.port());
        newcomer.send("BREW /node/ HTTP/1.1\r\n\r\n");
        return parseResponse(newcomer.readResponse(2s)).statusLine;
    };

    // More trickling heads than there are workers.
    constexpr int kHeads = 40;
    const std::string head = "GET /node/ HTTP/1.1\r\nX-Slow: " + std::string(64, 'a') + "\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> heads;
    for (int index = 0; index < kHeads; ++index)
        heads.push_back(std::make_unique<RawClient>(server.port()));
    for (std::size_t sent = 0; sent < 10; ++sent) {
        for (auto& client : heads)
            client->send(head.substr(sent, 1));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(answeredAtOnce(), "HTTP/1.0 501 Not Implemented");
    EXPECT_LE(threadsOf(server.pid()), baseThreads) << "heads still arriving must not hold threads";

    // Downloads nobody reads, and bodies sent a byte at a time, next to them.
    constexpr int kEach = 6;
    std::vector<std::unique_ptr<RawClient>> downloads;
    std::vector<std::unique_ptr<RawClient>> uploads;
    for (int index = 0; index < kEach; ++index) {
        downloads.push_back(std::make_unique<RawClient>(server.port()));
        downloads.back()->send("GET /node/MyStorage/big.bin HTTP/1.1\r\n" + credentials + "\r\n");
        uploads.push_back(std::make_unique<RawClient>(server.port()));
        uploads.back()->send("PUT /node/MyStorage/slow" + std::to_string(index) + ".txt HTTP/1.1\r\n" + credentials
                             + "Content-Length: 100\r\n\r\n");
    }
    for (int round = 0; round < 5; ++round) {
        for (auto& upload : uploads)
            upload->send("u");
        EXPECT_EQ(answeredAtOnce(), "HTTP/1.0 501 Not Implemented") << round;
        std::this_thread::sleep_for(200ms);
    }

    // The heads, finished at last, are all answered.
    for (auto& client : heads)
        client->send(head.substr(10));
    for (auto& client : heads)
        EXPECT_EQ(parseResponse(client->readResponse()).statusLine.substr(0, 12), "HTTP/1.0 401");
}

}  // namespace
}  // namespace velmora::testing
