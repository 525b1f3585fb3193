#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

class MethodHandlerFactory;
class ServerParams;
class TSocket;

// The listener on the local TCP port: accepts connections and serves each on a thread of
// its own. Stopping it ends the accept loop, ends every connection still open and joins
// every thread it started, so nothing it started outlives it.
class LocalWebServer {
public:
    static constexpr std::uint16_t kDefaultPort = 8080;
    static constexpr std::size_t kDefaultMaxConnections = 512;
    // A peer that stops reading is given up after this long.
    static constexpr int kSendTimeoutSeconds = 60;

    LocalWebServer(std::shared_ptr<ServerParams> params, std::shared_ptr<const MethodHandlerFactory> handlers,
                   std::size_t maxConnections = kDefaultMaxConnections);
    ~LocalWebServer();
    LocalWebServer(const LocalWebServer&) = delete;
    LocalWebServer& operator=(const LocalWebServer&) = delete;

    // Binds every IPv4 address on port (0 = any free port). On failure fills error.
    [[nodiscard]] bool listen(std::uint16_t port, std::string& error);
    // The port actually bound.
    std::uint16_t port() const { return m_port; }

    void start();
    void stop();

    std::size_t activeConnections() const;

private:
    struct ConnectionThread {
        std::thread thread;
        TSocket* socket = nullptr;  // valid while the connection is being served
        bool finished = false;
    };

    void acceptLoop();
    void serveAccepted(int descriptor, std::uint32_t peerAddress);
    void reapFinished();

    std::shared_ptr<ServerParams> m_params;
    std::shared_ptr<const MethodHandlerFactory> m_handlers;
    std::size_t m_maxConnections;
    int m_listenDescriptor = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::uint16_t m_port = 0;
    bool m_upnpMode = false;
    std::thread m_acceptThread;

    mutable std::mutex m_connectionsMutex;  // guards m_connections and every entry's fields
    std::list<ConnectionThread> m_connections;
};

}  // namespace velmora
