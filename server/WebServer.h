#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

namespace relay {
class ICorvaneSdk;
class ICorvaneSelector;
class ICorvaneSocket;
}  // namespace relay

class MethodHandlerFactory;
class ServerParams;
class TCVSocket;

// The listener on one logical port of the relay (8080 always, 80 with public access on):
// accepts the streams internet clients open through the relay and serves each with the
// same connection code as local connections, marked as come through the relay, so that
// "x-vnhost" may name the node. Connections on port 80 are the public web site: their paths
// resolve through the public-site table.
//
// The accept thread waits on its selector at most 2 s at a time; stopping shuts the
// listening socket down, which wakes it at once. Stopping ends every connection still open
// and joins every thread started.
class WebServer {
public:
    // Error codes kept in the object (those of the socket it listens with).
    static constexpr int kSocketCreationFailed = 11;
    static constexpr int kSelectorCreationFailed = 12;
    static constexpr int kListeningFailed = 18;
    static constexpr int kSelectorWaitMs = 2000;
    // Streams beyond this many open connections are refused at once (the relay answers the
    // client itself).
    static constexpr std::size_t kMaxConnections = 512;

    WebServer(relay::ICorvaneSdk* sdk, std::shared_ptr<ServerParams> params,
              std::shared_ptr<const MethodHandlerFactory> handlers, std::uint16_t port);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Asks the relay to route the port here; false with lastError() set on failure.
    [[nodiscard]] bool listen();
    // Starts the accept thread.
    void start();
    // The stop sequence: stop flag, wait for the accept thread, end the connections, close.
    void terminate();

    int lastError() const { return m_lastError; }
    std::uint16_t port() const { return m_port; }
    std::size_t activeConnections() const;

private:
    struct Connection {
        std::thread thread;
        TCVSocket* socket = nullptr;  // null once the connection is over (under the mutex)
        std::atomic<bool> done{false};
    };

    bool createSocket();
    // Waits up to kSelectorWaitMs for one stream; null when none came.
    relay::ICorvaneSocket* waitForConnection(std::uint32_t& peerAddress);
    void acceptLoop();
    void serve(relay::ICorvaneSocket* socket, std::uint32_t peerAddress);
    // Joins the threads of connections that have ended.
    void reap();

    relay::ICorvaneSelector* m_selector = nullptr;
    relay::ICorvaneSocket* m_socket = nullptr;
    int m_lastError = 0;
    relay::ICorvaneSdk* m_sdk;
    std::atomic<int> m_stopFlag{0};
    std::thread m_acceptThread;
    std::shared_ptr<ServerParams> m_params;
    std::shared_ptr<const MethodHandlerFactory> m_handlers;
    std::uint16_t m_port;

    mutable std::mutex m_connectionsMutex;  // guards m_connections
    std::list<Connection> m_connections;
};

}  // namespace velmora
