#include "server/LocalWebServer.h"

#include "core/AppLog.h"
#include "http/HttpConnection.h"
#include "http/HttpResponse.h"
#include "http/MethodHandler.h"
#include "http/ResponseWriter.h"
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

namespace {

// Reads and drops what a refused peer sent. True when the peer has closed (or the socket
// failed), so the socket can be closed without a reset.
bool drainRefused(int descriptor)
{
    char discard[4096];
    for (int round = 0; round < 16; ++round) {
        const ssize_t received = ::recv(descriptor, discard, sizeof discard, MSG_DONTWAIT);
        if (received == 0)
            return true;
        if (received < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
    return false;
}

void logThrottled(auto& throttle, const std::string& line)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - throttle.lastLine < std::chrono::seconds(1)) {
        ++throttle.unlogged;
        throttle.lastUnlogged = line;
        return;
    }
    AppLog::instance().write(kLogNormal, line);
    throttle.lastLine = now;
}

// Writes the count of lines left out once their second is over (or at once when stopping).
void flushThrottled(auto& throttle, bool stopping = false)
{
    const auto now = std::chrono::steady_clock::now();
    if (throttle.unlogged == 0 || (!stopping && now - throttle.lastLine < std::chrono::seconds(1)))
        return;
    AppLog::instance().write(kLogNormal, throttle.lastUnlogged + " (" + std::to_string(throttle.unlogged)
                                             + " times since the last such line)");
    throttle.lastLine = now;
    throttle.unlogged = 0;
}

}  // namespace

LocalWebServer::LocalWebServer(std::shared_ptr<ServerParams> params,
                               std::shared_ptr<const MethodHandlerFactory> handlers, std::size_t maxConnections)
    : m_params(std::move(params))
    , m_handlers(std::move(handlers))
    , m_slots(maxConnections)
    , m_scheduler(maxConnections)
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
    std::string error;
    if (!m_scheduler.start(error)) {
        AppLog::instance().write(kLogNormal, "LocalWebServer: " + error);
        return;
    }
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

    m_scheduler.stop();
}

std::size_t LocalWebServer::activeConnections() const
{
    return m_scheduler.openConnections();
}

void LocalWebServer::acceptLoop()
{
    for (;;) {
        bool acceptable = false;
        const bool goOn = waitForEvents(acceptable);
        flushThrottled(m_evictionLog);
        flushThrottled(m_refusalLog);
        if (!goOn)
            break;
        if (!acceptable)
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
        admit(descriptor, peer.sin_addr.s_addr);
    }
    closeRefusals();
    flushThrottled(m_evictionLog, true);
    flushThrottled(m_refusalLog, true);
}

bool LocalWebServer::waitForEvents(bool& acceptable)
{
    std::vector<pollfd> waits;
    waits.reserve(2 + m_refusals.size());
    waits.push_back({m_listenDescriptor, POLLIN, 0});
    waits.push_back({m_wakeRead, POLLIN, 0});
    for (const Refusal& refusal : m_refusals)
        waits.push_back({refusal.descriptor, POLLIN, 0});

    // Refusals linger for the same time each and are queued in order, so the first one is
    // the next to run out.
    auto timeout = std::chrono::milliseconds(1000);
    if (!m_refusals.empty()) {
        const auto untilFirst = std::chrono::ceil<std::chrono::milliseconds>(m_refusals.front().deadline
                                                                             - std::chrono::steady_clock::now());
        timeout = std::clamp(untilFirst, std::chrono::milliseconds(0), timeout);
    }
    const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(timeout.count()));
    if (ready < 0 && errno != EINTR)
        return false;
    if (ready > 0 && waits[1].revents != 0)
        return false;

    const auto now = std::chrono::steady_clock::now();
    std::deque<Refusal> lingering;
    for (std::size_t index = 0; index < m_refusals.size(); ++index) {
        const Refusal& refusal = m_refusals[index];
        const bool peerDone = ready > 0 && waits[2 + index].revents != 0 && drainRefused(refusal.descriptor);
        if (peerDone || refusal.deadline <= now)
            ::close(refusal.descriptor);
        else
            lingering.push_back(refusal);
    }
    m_refusals.swap(lingering);
    acceptable = ready > 0 && (waits[0].revents & POLLIN) != 0;
    return true;
}

void LocalWebServer::admit(int descriptor, std::uint32_t peerAddress)
{
    const timeval sendTimeout{kSendTimeoutSeconds, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    // Answers are written whole (or held together around a file), so small writes must not
    // wait for the peer's acknowledgement of the previous one.
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    auto socket = std::make_unique<TSocket>(descriptor, peerAddress);
    ConnectionSlots::Admission admission = m_slots.admit(*socket);
    switch (admission.outcome) {
    case ConnectionSlots::Outcome::Free:
        break;
    case ConnectionSlots::Outcome::MadeRoom: {
        const auto idleSeconds = std::chrono::duration_cast<std::chrono::seconds>(admission.evictedIdle).count();
        logThrottled(m_evictionLog, "LocalWebServer: no free connection slot; closed the connection idle longest ("
                                        + std::to_string(idleSeconds) + " s) to make room");
        break;
    }
    case ConnectionSlots::Outcome::Refused:
        logThrottled(m_refusalLog, "LocalWebServer: no free connection slot; every connection is busy, answered 503");
        refuse(socket->releaseDescriptor());
        return;
    }
    serveAccepted(std::move(socket), descriptor, std::move(admission.slot));
}

void LocalWebServer::serveAccepted(std::unique_ptr<TSocket> socket, int descriptor,
                                   std::unique_ptr<ConnectionSlots::Slot> slot)
{
    TSocket& socketView = *socket;
    const std::uint32_t peerAddress = *socket->peerAddress();
    auto connection = std::make_unique<HttpConnection>(std::move(socket), m_params, m_handlers);
    char peerText[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peerAddress, peerText, sizeof peerText);
    connection->request().peerAddress = peerText;
    connection->setActivity(*slot);
    m_scheduler.add(std::move(connection), socketView, descriptor, std::move(slot));
}

void LocalWebServer::refuse(int descriptor)
{
    // The peer may have sent its request already: reading it first keeps the close from
    // turning into a reset that would destroy the answer before the peer reads it.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    drainRefused(descriptor);

    HttpResponse response;
    response.status = 503;
    response.closesConnection = true;
    response.refusal = "no free connection slot";
    setContentType(response, "text/plain");
    setBody("Every connection of this server is busy; try again in a moment.\n", response);
    setDefaultHeaders(response);
    setHeader("Retry-After", response, "1");
    const std::string answer = composeHead("1.0", response);
    [[maybe_unused]] const auto sent = ::send(descriptor, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(descriptor, SHUT_WR);

    // The socket stays open until the peer closes (or a short time passes), on the accept
    // thread, so that refusing costs no thread.
    if (m_refusals.size() >= kMaxLingeringRefusals) {
        ::close(m_refusals.front().descriptor);
        m_refusals.pop_front();
    }
    m_refusals.push_back({descriptor, std::chrono::steady_clock::now() + kRefusalLinger});
}

void LocalWebServer::closeRefusals()
{
    for (const Refusal& refusal : m_refusals)
        ::close(refusal.descriptor);
    m_refusals.clear();
}

}  // namespace velmora
