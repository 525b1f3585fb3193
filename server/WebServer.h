#pragma once

#include "server/ConnectionScheduler.h"
#include "server/ConnectionSlots.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace velmora {

namespace relay {
class ICorvaneSdk;
class ICorvaneSocket;
}  // namespace relay

class MethodHandlerFactory;
class ServerParams;

// The listener on one logical port of the relay (8080 always, 80 with public access on):
// accepts the streams internet clients open through the relay and serves each with the
// same connection code as local connections, marked as come through the relay, so that
// "x-vnhost" may name the node. Connections on port 80 are the public web site: their paths
// resolve through the public-site table.
//
// Streams are served as local connections are, by a connection scheduler: a few workers
// wait on one epoll for the streams' readiness descriptors, so an idle stream holds no
// thread. The listener has a scheduler and a table of connection slots of its own: it lives
// only as long as the login to the relay (a relay session starts and ends it, perhaps many
// times, while the local listener runs on), stopping it must end its streams and no local
// connection, and internet clients through the relay must not take the slots of the local
// network's clients (nor the other way round). Accepting runs on the workers too: the
// listening socket's readiness descriptor is one the scheduler watches.
//
// When every slot is taken the stream idle longest (for more than a moment) makes room; when
// every one is busy the new stream is released at once, and the relay answers its client.
// Stopping ends every stream still open and joins every thread started.
class WebServer {
public:
    // Error codes kept in the object (those of the socket it listens with).
    static constexpr int kSocketCreationFailed = 11;
    static constexpr int kSelectorCreationFailed = 12;
    static constexpr int kListeningFailed = 18;
    static constexpr std::size_t kMaxConnections = 512;
    // A stream idle for less than this is not shut down to make room for another.
    static constexpr std::chrono::milliseconds kShortestEvictedIdle{50};
    // Streams one worker accepts in a row before others get the listening socket.
    static constexpr std::size_t kAcceptBatch = 32;

    WebServer(relay::ICorvaneSdk* sdk, std::shared_ptr<ServerParams> params,
              std::shared_ptr<const MethodHandlerFactory> handlers, std::uint16_t port,
              std::size_t maxConnections = kMaxConnections);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Asks the relay to route the port here; false with lastError() set on failure.
    [[nodiscard]] bool listen();
    // Starts serving on the scheduler's workers.
    void start();
    // Stops accepting, ends the streams still open, joins the workers and closes.
    void terminate();

    int lastError() const { return m_lastError; }
    std::uint16_t port() const { return m_port; }
    std::size_t activeConnections() const;
    std::size_t workers() const { return m_scheduler.workers(); }
    const ConnectionSlots& slots() const { return m_slots; }

private:
    bool createSocket();
    // Runs on a worker when the listening socket is readable; false once it can accept no
    // more (the link is gone or the listener shut down).
    bool acceptReady();
    void admit(relay::ICorvaneSocket* accepted, std::uint32_t peerAddress, bool serveNow);

    relay::ICorvaneSocket* m_socket = nullptr;
    int m_lastError = 0;
    relay::ICorvaneSdk* m_sdk;
    std::shared_ptr<ServerParams> m_params;
    std::shared_ptr<const MethodHandlerFactory> m_handlers;
    std::uint16_t m_port;
    std::atomic<bool> m_started{false};
    ConnectionSlots m_slots;
    // Declared after the slots: every slot is given back before the table goes.
    ConnectionScheduler m_scheduler;
    std::mutex m_logMutex;
    std::chrono::steady_clock::time_point m_lastRefusalLine{};
};

}  // namespace velmora
