#include "server/WebServer.h"

#include "core/AppLog.h"
#include "http/HttpConnection.h"
#include "relay/client/CorvaneCreator.h"
#include "relay/client/CorvaneError.h"
#include "relay/client/ICorvaneSdk.h"
#include "relay/client/ICorvaneSelector.h"
#include "relay/client/ICorvaneSocket.h"
#include "server/TCVSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace velmora {

using relay::ICorvaneSelector;

namespace {

// After the link died, accepting fails at once until the listener is stopped: the loop
// pauses this long between tries instead of spinning.
constexpr std::chrono::milliseconds kPauseAfterFailure{100};

}  // namespace

WebServer::WebServer(relay::ICorvaneSdk* sdk, std::shared_ptr<ServerParams> params,
                     std::shared_ptr<const MethodHandlerFactory> handlers, std::uint16_t port)
    : m_sdk(sdk)
    , m_params(std::move(params))
    , m_handlers(std::move(handlers))
    , m_port(port)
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
    m_selector = relay::CorvaneCreator::CreateSelector();
    if (m_selector == nullptr) {
        m_lastError = kSelectorCreationFailed;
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
    return m_selector->Add(m_socket, ICorvaneSelector::kReadable);
}

void WebServer::start()
{
    m_stopFlag = 0;
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

relay::ICorvaneSocket* WebServer::waitForConnection(std::uint32_t& peerAddress)
{
    int events = 0;
    relay::ICorvaneSocket* ready = m_selector->Wait(&events, kSelectorWaitMs);
    const int error = m_selector->GetLastError();
    if (ready == m_socket && (events & ICorvaneSelector::kReadable)) {
        char address[128] = {};
        socklen_t length = sizeof address;
        relay::ICorvaneSocket* accepted = m_socket->Accept(reinterpret_cast<sockaddr*>(address), &length);
        if (accepted == nullptr) {
            if (m_socket->GetLastError() == relay::CV_ERROR_DISCONN
                || m_socket->GetLastError() == relay::CV_ERROR_SOCKETCLOSED)
                std::this_thread::sleep_for(kPauseAfterFailure);
            return nullptr;
        }
        char host[127] = {};
        char service[127] = {};
        if (m_sdk->GetNameInfo(reinterpret_cast<sockaddr*>(address), length, host, sizeof host, service,
                               sizeof service, 10)
            == 0) {
            in_addr parsed{};
            if (::inet_pton(AF_INET, host, &parsed) == 1)
                peerAddress = parsed.s_addr;
        }
        return accepted;
    }
    // A time-out is no event; anything else is a failure, and the loop goes on.
    if (ready != nullptr || error != relay::CV_ERROR_TIMEOUT)
        std::this_thread::sleep_for(kPauseAfterFailure);
    return nullptr;
}

void WebServer::acceptLoop()
{
    while (m_stopFlag == 0) {
        std::uint32_t peerAddress = 0;
        relay::ICorvaneSocket* accepted = waitForConnection(peerAddress);
        reap();
        if (accepted == nullptr)
            continue;
        if (activeConnections() >= kMaxConnections) {
            AppLog::instance().write(kLogNormal, "WebServer %dport: too many connections; refused a stream",
                                     static_cast<int>(m_port));
            accepted->Release();
            continue;
        }
        serve(accepted, peerAddress);
    }
}

void WebServer::serve(relay::ICorvaneSocket* accepted, std::uint32_t peerAddress)
{
    auto socket = std::make_unique<TCVSocket>(accepted, m_sdk, peerAddress);
    // Without a selector the connection still goes ahead; its waits then fail.
    socket->createSelector();
    TCVSocket* socketView = socket.get();
    auto connection =
        std::make_unique<HttpConnection>(std::move(socket), m_params, m_handlers, ConnectionOrigin::Relay);
    char peerText[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peerAddress, peerText, sizeof peerText);
    connection->request().peerAddress = peerText;
    // The public port is the node's public web site.
    if (m_port == 80)
        connection->request().publicSite = true;

    std::lock_guard lock(m_connectionsMutex);
    Connection& entry = m_connections.emplace_back();
    entry.socket = socketView;
    entry.thread = std::thread([this, connection = std::move(connection), &entry]() mutable {
        connection->serve();
        {
            std::lock_guard forget(m_connectionsMutex);
            entry.socket = nullptr;
        }
        connection.reset();
        entry.done = true;
    });
}

void WebServer::reap()
{
    std::list<Connection> ended;
    {
        std::lock_guard lock(m_connectionsMutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            auto next = std::next(it);
            if (it->done)
                ended.splice(ended.end(), m_connections, it);
            it = next;
        }
    }
    for (Connection& connection : ended)
        connection.thread.join();
}

std::size_t WebServer::activeConnections() const
{
    std::lock_guard lock(m_connectionsMutex);
    return m_connections.size();
}

void WebServer::terminate()
{
    m_stopFlag = 1;
    // Wakes the accept thread's selector at once instead of at the end of its wait.
    if (m_socket != nullptr)
        m_socket->Shutdown(2);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::list<Connection> connections;
    {
        std::lock_guard lock(m_connectionsMutex);
        // A connection still running is ended under its thread, which then finishes.
        for (Connection& connection : m_connections) {
            if (connection.socket != nullptr)
                connection.socket->abort();
        }
        connections.swap(m_connections);
    }
    for (Connection& connection : connections)
        connection.thread.join();
    if (m_selector != nullptr) {
        m_selector->Release(1);
        m_selector = nullptr;
    }
    if (m_socket != nullptr) {
        m_socket->Release();
        m_socket = nullptr;
    }
}

}  // namespace velmora
