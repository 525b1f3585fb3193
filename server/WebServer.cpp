#include "server/WebServer.h"

#include "core/AppLog.h"
#include "http/HttpConnection.h"
#include "relay/client/CorvaneError.h"
#include "relay/client/ICorvaneSdk.h"
#include "relay/client/ICorvaneSocket.h"
#include "server/TCVSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdio>
#include <string>

namespace velmora {

WebServer::WebServer(relay::ICorvaneSdk* sdk, std::shared_ptr<ServerParams> params,
                     std::shared_ptr<const MethodHandlerFactory> handlers, std::uint16_t port,
                     std::size_t maxConnections)
    : m_sdk(sdk)
    , m_params(std::move(params))
    , m_handlers(std::move(handlers))
    , m_port(port)
    , m_slots(maxConnections, kShortestEvictedIdle)
    , m_scheduler(maxConnections)
{
}

WebServer::~WebServer()
{
    terminate();
}

bool WebServer::createSocket()
{
    m_socket = m_sdk->CreateSocket(0);
    if (m_socket == nullptr) {
        const int code = m_sdk->GetLastError();
        std::printf("CorvaneSdk::CreateSocket() returned NULL. code=%d, %s\n", code, relay::corvaneErrorName(code));
        std::fflush(stdout);
        m_lastError = kSocketCreationFailed;
        return false;
    }
    return true;
}

bool WebServer::listen()
{
    if (!createSocket()) {
        m_lastError = kListeningFailed;
        return false;
    }
    const int on = 1;
    m_socket->SetOption(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (m_socket->Bind(m_port) != 0 || m_socket->Listen(1) != 0) {
        AppLog::instance().write(kLogNormal, "WebServer %dport: the relay refused to listen: %s",
                                 static_cast<int>(m_port), relay::corvaneErrorName(m_socket->GetLastError()));
        m_lastError = kListeningFailed;
        return false;
    }
    return true;
}

void WebServer::start()
{
    if (m_socket == nullptr || m_started.exchange(true))
        return;
    // The listening socket's descriptor reads as readable while a stream waits to be
    // accepted, and for good once the listener is shut down or the link is gone.
    m_scheduler.watch(m_socket->ReadyDescriptor(), [this] { return acceptReady(); });
    std::string error;
    if (!m_scheduler.start(error))
        AppLog::instance().write(kLogNormal, "WebServer %dport: %s", static_cast<int>(m_port), error.c_str());
}

bool WebServer::acceptReady()
{
    // Accepts what is waiting, up to a batch, as the local listener does: the last stream
    // accepted is served on this worker at once when its request is already here; the
    // others wait for theirs in the epoll, where any worker picks them up.
    std::array<std::pair<relay::ICorvaneSocket*, std::uint32_t>, kAcceptBatch> accepted;
    std::size_t count = 0;
    bool goOn = true;
    while (count < accepted.size()) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        relay::ICorvaneSocket* stream = m_socket->Accept(reinterpret_cast<sockaddr*>(&peer), &length);
        if (stream == nullptr) {
            // Nothing more waits (the descriptor is lowered again), or the listener can
            // accept nothing ever again: it is then no longer watched, so that a descriptor
            // readable for good does not keep a worker spinning until the listener stops.
            const int error = m_socket->GetLastError();
            goOn = error == relay::CV_ERROR_WOULDBLOCK;
            if (!goOn && error != relay::CV_ERROR_SOCKETCLOSED)
                AppLog::instance().write(kLogNormal, "WebServer %dport: accepting ended: %s",
                                         static_cast<int>(m_port), relay::corvaneErrorName(error));
            break;
        }
        std::uint32_t peerAddress = 0;
        char host[127] = {};
        char service[127] = {};
        if (m_sdk->GetNameInfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof host, service, sizeof service,
                               10)
            == 0) {
            in_addr parsed{};
            if (::inet_pton(AF_INET, host, &parsed) == 1)
                peerAddress = parsed.s_addr;
        }
        accepted[count++] = {stream, peerAddress};
    }
    for (std::size_t index = 0; index < count; ++index)
        admit(accepted[index].first, accepted[index].second, index + 1 == count);
    return goOn;
}

void WebServer::admit(relay::ICorvaneSocket* accepted, std::uint32_t peerAddress, bool serveNow)
{
    auto socket = std::make_unique<TCVSocket>(accepted, m_sdk, peerAddress);
    ConnectionSlots::Admission admission = m_slots.admit(*socket);
    if (admission.outcome == ConnectionSlots::Outcome::Refused) {
        // Released unanswered: the relay answers its client itself. A flood of these is
        // logged once a second at most.
        socket.reset();
        std::lock_guard lock(m_logMutex);
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastRefusalLine >= std::chrono::seconds(1)) {
            m_lastRefusalLine = now;
            AppLog::instance().write(kLogNormal, "WebServer %dport: no free connection slot; refused a stream",
                                     static_cast<int>(m_port));
        }
        return;
    }
    // Without a selector the connection still goes ahead; its blocking waits (bodies) fail.
    socket->createSelector();
    auto connection =
        std::make_unique<HttpConnection>(std::move(socket), m_params, m_handlers, ConnectionOrigin::Relay);
    char peerText[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peerAddress, peerText, sizeof peerText);
    connection->request().peerAddress = peerText;
    // The public port is the node's public web site.
    if (m_port == 80)
        connection->request().publicSite = true;
    connection->setActivity(*admission.slot);
    m_scheduler.add(std::move(connection), std::move(admission.slot), serveNow);
}

std::size_t WebServer::activeConnections() const
{
    return m_scheduler.openConnections();
}

void WebServer::terminate()
{
    // Shutting the listener down first makes a worker in the middle of accepting stop;
    // stopping the scheduler then ends every stream and joins every worker.
    if (m_socket != nullptr)
        m_socket->Shutdown(2);
    m_scheduler.stop();
    if (m_socket != nullptr) {
        m_socket->Release();
        m_socket = nullptr;
    }
}

}  // namespace velmora
