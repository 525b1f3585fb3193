#include "server/LocalWebServer.h"

#include "http/HttpConnection.h"
#include "http/MethodHandler.h"
#include "http/ServerParams.h"
#include "http/UpnpAccessWindow.h"
#include "server/TSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace velmora {

LocalWebServer::LocalWebServer(std::shared_ptr<ServerParams> params,
                               std::shared_ptr<const MethodHandlerFactory> handlers, std::size_t maxConnections)
    : m_params(std::move(params))
    , m_handlers(std::move(handlers))
    , m_maxConnections(maxConnections)
{
}

LocalWebServer::~LocalWebServer()
{
    stop();
}

bool LocalWebServer::listen(std::uint16_t port, std::string& error)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(descriptor, SOMAXCONN) != 0) {
        error = "cannot listen on port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(descriptor);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        ::close(descriptor);
        return false;
    }
    m_listenDescriptor = descriptor;
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    return true;
}

void LocalWebServer::start()
{
    m_upnpMode = m_params->numericParam("UPnP") == 1;
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

void LocalWebServer::stop()
{
    if (m_acceptThread.joinable()) {
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeWrite, &wake, 1);
        m_acceptThread.join();
    }
    for (int* descriptor : {&m_listenDescriptor, &m_wakeRead, &m_wakeWrite}) {
        if (*descriptor >= 0)
            ::close(*descriptor);
        *descriptor = -1;
    }

    std::list<ConnectionThread> connections;
    {
        std::lock_guard lock(m_connectionsMutex);
        for (auto& connection : m_connections) {
            if (connection.socket)
                connection.socket->abort();
        }
        connections.swap(m_connections);
    }
    for (auto& connection : connections) {
        if (connection.thread.joinable())
            connection.thread.join();
    }
}

std::size_t LocalWebServer::activeConnections() const
{
    std::lock_guard lock(m_connectionsMutex);
    return static_cast<std::size_t>(
        std::count_if(m_connections.begin(), m_connections.end(), [](const auto& entry) { return !entry.finished; }));
}

void LocalWebServer::acceptLoop()
{
    for (;;) {
        pollfd waits[2] = {{m_listenDescriptor, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        const int ready = ::poll(waits, 2, 1000);
        reapFinished();
        if (ready < 0 && errno != EINTR)
            return;
        if (waits[1].revents != 0)
            return;
        if (ready <= 0 || !(waits[0].revents & POLLIN))
            continue;

        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int descriptor =
            ::accept4(m_listenDescriptor, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (descriptor < 0)
            continue;

        if (m_upnpMode) {
            // The router forwards the internet here: serve only while a login keeps the
            // access window open.
            auto& window = UpnpAccessWindow::instance();
            if (!window.isOpen()) {
                ::close(descriptor);
                continue;
            }
            window.touch();
        }
        if (activeConnections() >= m_maxConnections) {
            ::close(descriptor);
            continue;
        }
        serveAccepted(descriptor, peer.sin_addr.s_addr);
    }
}

void LocalWebServer::serveAccepted(int descriptor, std::uint32_t peerAddress)
{
    const timeval sendTimeout{kSendTimeoutSeconds, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    // Answers are written whole (or held together around a file), so small writes must not
    // wait for the peer's acknowledgement of the previous one.
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    auto socket = std::make_unique<TSocket>(descriptor, peerAddress);
    TSocket* socketView = socket.get();
    auto connection = std::make_unique<HttpConnection>(std::move(socket), m_params, m_handlers);
    char peerText[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peerAddress, peerText, sizeof peerText);
    connection->request().peerAddress = peerText;

    std::lock_guard lock(m_connectionsMutex);
    auto& entry = m_connections.emplace_back();
    entry.socket = socketView;
    entry.thread = std::thread([this, &entry, connection = std::move(connection)]() mutable {
        connection->serve();
        {
            // Forget the socket before it is destroyed, so a stopping listener never
            // touches a freed one.
            std::lock_guard finishLock(m_connectionsMutex);
            entry.socket = nullptr;
            entry.finished = true;
        }
        connection.reset();
    });
}

void LocalWebServer::reapFinished()
{
    std::list<ConnectionThread> finished;
    {
        std::lock_guard lock(m_connectionsMutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            auto next = std::next(it);
            if (it->finished)
                finished.splice(finished.end(), m_connections, it);
            it = next;
        }
    }
    for (auto& connection : finished)
        connection.thread.join();
}

}  // namespace velmora
