// The scheduler serving a connection whose bytes do not come from a kernel socket: a stream
// backed by an in-memory buffer that signals its readiness through an eventfd, as a
// multiplexed tunnel stream does.
#include "server/ConnectionScheduler.h"

#include "http/HttpConnection.h"
#include "http/MethodHandler.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// What both sides of the stream share: the test delivers bytes and reads the answers.
struct Link {
    std::mutex mutex;
    std::condition_variable changed;
    std::string incoming;
    bool ended = false;
    std::string sent;
    bool sendingShut = false;
    bool closed = false;
    int readiness = -1;

    // The link's side: bytes arrive, then the readiness is signalled.
    void deliver(const std::string& bytes, bool end = false)
    {
        std::lock_guard lock(mutex);
        incoming += bytes;
        ended = ended || end;
        signal();
        changed.notify_all();
    }
    void signal()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(readiness, &one, sizeof one);
    }
    // Waits until what was sent satisfies done; false after timeout.
    template <typename Done>
    bool waitFor(Done done, std::chrono::milliseconds timeout = 3s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return done(*this); });
    }
};

class EventStream final : public TAsyncSocket {
public:
    explicit EventStream(std::shared_ptr<Link> link) : m_link(std::move(link))
    {
        m_link->readiness = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~EventStream() override { ::close(m_link->readiness); }

    ssize_t send(const void* data, std::size_t count) override
    {
        std::lock_guard lock(m_link->mutex);
        m_link->sent.append(static_cast<const char*>(data), count);
        m_link->changed.notify_all();
        return static_cast<ssize_t>(count);
    }
    ssize_t recvNow(void* buffer, std::size_t size) override
    {
        std::lock_guard lock(m_link->mutex);
        return take(buffer, size);
    }
    ssize_t recv(void* buffer, std::size_t size) override
    {
        std::unique_lock lock(m_link->mutex);
        m_link->changed.wait(lock, [&] { return !m_link->incoming.empty() || m_link->ended; });
        return take(buffer, size);
    }
    int readinessDescriptor() const override { return m_link->readiness; }
    int waitReadable(int seconds, int milliseconds) override
    {
        std::unique_lock lock(m_link->mutex);
        const bool ready =
            m_link->changed.wait_for(lock, std::chrono::milliseconds(seconds * 1000 + milliseconds),
                                     [&] { return !m_link->incoming.empty() || m_link->ended; });
        return ready ? 0 : 1;
    }
    int waitWritable(int, int) override { return 0; }
    int close() override
    {
        std::lock_guard lock(m_link->mutex);
        m_link->closed = true;
        m_link->changed.notify_all();
        return 0;
    }
    const std::uint32_t* peerAddress() const override { return nullptr; }
    int shutdown(int how) override
    {
        std::lock_guard lock(m_link->mutex);
        m_link->sendingShut = m_link->sendingShut || how != 0;
        if (how != 1 && !m_link->ended) {
            m_link->ended = true;
            m_link->signal();
        }
        m_link->changed.notify_all();
        return 0;
    }

private:
    // With the lock held. The readiness is reset once nothing is left to read, never while
    // anything (or the end of the stream) is.
    ssize_t take(void* buffer, std::size_t size)
    {
        std::string& incoming = m_link->incoming;
        const std::size_t count = std::min(size, incoming.size());
        std::memcpy(buffer, incoming.data(), count);
        incoming.erase(0, count);
        if (incoming.empty() && !m_link->ended) {
            std::uint64_t pending;
            [[maybe_unused]] const auto read = ::read(m_link->readiness, &pending, sizeof pending);
        }
        if (count == 0)
            return m_link->ended ? 0 : kNothingYet;
        return static_cast<ssize_t>(count);
    }

    std::shared_ptr<Link> m_link;
};

// Answers every request with its method and path.
class EchoHandlers final : public MethodHandlerFactory {
public:
    // Runs first in every handler, on the worker.
    std::function<void(HttpConnection&)> onHandle;

    std::unique_ptr<MethodHandler> create(MethodCode method) const override
    {
        if (method == MethodCode::Unknown)
            return nullptr;
        struct Echo final : MethodHandler {
            const EchoHandlers& owner;
            explicit Echo(const EchoHandlers& o) : owner(o) {}
            void handle(HttpConnection& connection) override
            {
                if (owner.onHandle)
                    owner.onHandle(connection);
                setBody(connection.methodText() + " " + connection.request().path, connection.response());
                setDefaultHeaders(connection.response());
            }
        };
        return std::make_unique<Echo>(*this);
    }
};

struct SchedulerFixture : ::testing::Test {
    std::shared_ptr<EchoHandlers> handlers = std::make_shared<EchoHandlers>();
    ConnectionScheduler scheduler{8};

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(scheduler.start(error)) << error;
    }
    std::shared_ptr<Link> open(std::chrono::milliseconds firstByteWait = 10s,
                               std::chrono::milliseconds headDeadline = 15s)
    {
        auto link = std::make_shared<Link>();
        auto params = std::make_shared<ServerParams>();
        params->setStatus(ServiceStatus::Available, "");
        params->setNodeName("node");
        auto connection = std::make_unique<HttpConnection>(std::make_unique<EventStream>(link), params, handlers);
        connection->setHeadDeadlines(firstByteWait, headDeadline);
        scheduler.add(std::move(connection), nullptr);
        return link;
    }
};

bool answered(const Link& link, const std::string& text)
{
    return link.sent.find(text) != std::string::npos;
}

TEST_F(SchedulerFixture, StreamSignalledThroughAnEventfdIsServedAndKeptAlive)
{
    auto link = open();
    // Half a head is parked; the rest completes it.
    link->deliver("GET /a HTTP/1.1\r\nConnection: keep-alive\r\n");
    EXPECT_FALSE(link->waitFor([](const Link& l) { return !l.sent.empty(); }, 100ms));
    link->deliver("\r\n");
    ASSERT_TRUE(link->waitFor([](const Link& l) { return answered(l, "GET /a"); }));
    EXPECT_TRUE(answered(*link, "HTTP/1.1 200 OK"));

    // The next request within the keep-alive wait is served on the same connection.
    std::this_thread::sleep_for(100ms);
    link->deliver("GET /b HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(link->waitFor([](const Link& l) { return answered(l, "GET /b"); }));
    EXPECT_FALSE(link->waitFor([](const Link& l) { return l.sendingShut; }, 0ms));

    // Then silence: the connection is closed in order, and ends once the peer closes too.
    const auto silentSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(link->waitFor([](const Link& l) { return l.sendingShut; }));
    EXPECT_GE(std::chrono::steady_clock::now() - silentSince, 250ms);
    link->deliver("", true);
    EXPECT_TRUE(link->waitFor([](const Link& l) { return l.closed; }));
    EXPECT_EQ(scheduler.openConnections(), 0u);
}

// A peer that stays silent is closed without an answer; one that starts a head and does
// not finish it is answered 408.
TEST_F(SchedulerFixture, WaitsRunOutAtTheirDeadlines)
{
    struct Case {
        const char* sent;
        const char* answer;
    };
    for (const Case& c : {Case{"", ""}, Case{"GET /slow HTTP/1.1\r\nX-A:", "HTTP/1.0 408"}}) {
        SCOPED_TRACE(c.sent);
        auto link = open(200ms, 300ms);
        const auto since = std::chrono::steady_clock::now();
        link->deliver(c.sent);
        ASSERT_TRUE(link->waitFor([](const Link& l) { return l.sendingShut; }));
        EXPECT_GE(std::chrono::steady_clock::now() - since, 190ms);
        std::lock_guard lock(link->mutex);
        EXPECT_EQ(link->sent.substr(0, std::strlen(c.answer)), c.answer);
        EXPECT_EQ(link->sent.empty(), *c.answer == '\0');
    }
}

// A connection that ends while its peer may still be sending (a refused head may be followed
// by a body) is half-closed and waits for the peer: it is closed when the peer closes, or
// after the closing wait, whichever comes first.
TEST_F(SchedulerFixture, ClosingWaitsForThePeerUpToItsLimit)
{
    auto patient = open();
    auto silent = open();
    const auto since = std::chrono::steady_clock::now();
    for (auto& link : {patient, silent})
        link->deliver("GARBAGE\r\n\r\n");
    for (auto& link : {patient, silent})
        ASSERT_TRUE(link->waitFor([](const Link& l) { return l.sendingShut && answered(l, "400 Bad Request"); }));

    EXPECT_FALSE(silent->waitFor([](const Link& l) { return l.closed; }, 500ms));
    patient->deliver("", true);
    EXPECT_TRUE(patient->waitFor([](const Link& l) { return l.closed; }));
    EXPECT_FALSE(silent->waitFor([](const Link& l) { return l.closed; }, 0ms));

    EXPECT_TRUE(silent->waitFor([](const Link& l) { return l.closed; }, 7s));
    EXPECT_GE(std::chrono::steady_clock::now() - since, ConnectionScheduler::kClosingWait - 100ms);
}

// The keep-alive wait is the client's: a next request that arrived in time is served even
// when every worker was busy past the end of the wait.
TEST_F(SchedulerFixture, RequestThatArrivedInTimeWaitsForAWorker)
{
    // Shared with the handlers, which may still run on the workers after the test body has
    // ended (until the fixture stops the scheduler); opened however the body ends.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t blocked = 0;
        bool open = false;
        void release()
        {
            std::lock_guard lock(mutex);
            open = true;
            changed.notify_all();
        }
    };
    const auto gate = std::make_shared<Gate>();
    handlers->onHandle = [gate](HttpConnection& connection) {
        if (connection.request().path != "/block")
            return;
        std::unique_lock lock(gate->mutex);
        ++gate->blocked;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
    };
    struct OpenOnExit {
        std::shared_ptr<Gate> gate;
        ~OpenOnExit() { gate->release(); }
    } openOnExit{gate};

    auto kept = open();
    kept->deliver("GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(kept->waitFor([](const Link& l) { return answered(l, "GET /a"); }));

    // Every worker waits in a handler (on a lock, so no other one is started for it).
    std::vector<std::shared_ptr<Link>> blockers;
    for (std::size_t index = 0; index < ConnectionScheduler::baseWorkers(); ++index) {
        blockers.push_back(open());
        blockers.back()->deliver("GET /block HTTP/1.1\r\n\r\n");
    }
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, 3s, [&] { return gate->blocked == blockers.size(); }));
    }
    kept->deliver("GET /b HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(HttpConnection::kKeepAliveWaitMs + 200));
    gate->release();
    EXPECT_TRUE(kept->waitFor([](const Link& l) { return answered(l, "GET /b"); }));
}

// Workers asleep in handlers are made up for at once, so a newcomer is served meanwhile; the
// extra workers end once they are no longer needed, even while requests keep coming (each
// waiting worker would otherwise be woken for its share of them).
TEST_F(SchedulerFixture, WorkersAsleepInHandlersAreMadeUpForAndTheExtraOnesEnd)
{
    handlers->onHandle = [](HttpConnection& connection) {
        if (connection.request().path == "/sleep")
            std::this_thread::sleep_for(600ms);
    };
    const std::size_t base = ConnectionScheduler::baseWorkers();
    ASSERT_EQ(scheduler.workers(), base);
    std::vector<std::shared_ptr<Link>> sleepers;
    for (std::size_t index = 0; index < base; ++index) {
        sleepers.push_back(open());
        sleepers.back()->deliver("GET /sleep HTTP/1.1\r\n\r\n");
    }
    std::this_thread::sleep_for(100ms);
    auto newcomer = open();
    newcomer->deliver("GET /a HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(newcomer->waitFor([](const Link& l) { return answered(l, "GET /a"); }, 300ms));
    EXPECT_GT(scheduler.workers(), base);
    for (auto& sleeper : sleepers)
        ASSERT_TRUE(sleeper->waitFor([](const Link& l) { return answered(l, "GET /sleep"); }));

    // Clients that keep every worker busy, so that none of them waits long for an event.
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int client = 0; client < 4; ++client) {
        clients.emplace_back([this, &done] {
            auto link = open();
            for (int index = 0; !done; ++index) {
                const std::string path = "/k" + std::to_string(index);
                link->deliver("GET " + path + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
                if (!link->waitFor([&](const Link& l) { return answered(l, "GET " + path); }))
                    return;
                std::lock_guard lock(link->mutex);
                link->sent.clear();
            }
        });
    }
    const auto until = std::chrono::steady_clock::now() + ConnectionScheduler::kIdleWorkerLifetime + 2s;
    while (scheduler.workers() > base && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    done = true;
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(scheduler.workers(), base);
}

}  // namespace
}  // namespace velmora::testing
