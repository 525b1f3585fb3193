#include "server/LocalWebServer.h"

#include "core/AppLog.h"
#include "core/DescriptorLimit.h"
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
#include <array>
#include <thread>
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

// An IPv4 address in network byte order as text. Written out here because the library's
// formatter goes through printf, which costs more than the rest of admitting a connection.
std::string dottedQuad(std::uint32_t address)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    std::string text;
    text.reserve(INET_ADDRSTRLEN);
    for (int index = 0; index < 4; ++index) {
        if (index > 0)
            text += '.';
        const unsigned value = bytes[index];
        if (value >= 100)
            text += static_cast<char>('0' + value / 100);
        if (value >= 10)
            text += static_cast<char>('0' + value / 10 % 10);
        text += static_cast<char>('0' + value % 10);
    }
    return text;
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

std::size_t LocalWebServer::connectionCap(std::size_t requested)
{
    const std::size_t limit = DescriptorLimit::raise();
    const std::size_t reserve = kMaxLingeringRefusals + std::clamp<std::size_t>(limit / 8, 32, 192);
    // Under a tiny limit a quarter still serves, rather than nothing.
    const std::size_t room = std::max(limit / 4, limit > reserve ? limit - reserve : 0);
    return std::min(requested, room);
}

LocalWebServer::LocalWebServer(std::shared_ptr<ServerParams> params,
                               std::shared_ptr<const MethodHandlerFactory> handlers, std::size_t maxConnections)
    : m_params(std::move(params))
    , m_handlers(std::move(handlers))
    , m_slots(connectionCap(maxConnections), kShortestEvictedIdle)
    , m_scheduler(m_slots.capacity())
{
    if (m_slots.capacity() < maxConnections)
        AppLog::instance().write(kLogNormal, "LocalWebServer: the limit of open files leaves room for "
                                                 + std::to_string(m_slots.capacity()) + " connections.");
}

LocalWebServer::~LocalWebServer()
{
    stop();
}

bool LocalWebServer::listen(std::uint16_t port, std::string& error)
{
    // Non-blocking, so that a worker accepts until the backlog is empty and never waits.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set here once, the accepted connections inherit them. A peer that stops reading is
    // given up after the send timeout. Answers are written whole (or held together around
    // a file), so small writes must not wait for the acknowledgement of the previous one.
    const timeval sendTimeout{kSendTimeoutSeconds, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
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
    m_spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    return true;
}

void LocalWebServer::start()
{
    m_stopping = false;
    m_scheduler.watch(m_listenDescriptor, [this] {
        acceptReady();
        return true;
    });
    std::string error;
    if (!m_scheduler.start(error)) {
        AppLog::instance().write(kLogNormal, "LocalWebServer: " + error);
        return;
    }
    m_refusalThread = std::thread([this] { refusalLoop(); });
}

void LocalWebServer::stop()
{
    // The workers stop accepting first, then the refusals still lingering are closed.
    m_scheduler.stop();
    if (m_refusalThread.joinable()) {
        m_stopping = true;
        nudgeRefusalThread();
        m_refusalThread.join();
    }
    for (int* descriptor : {&m_listenDescriptor, &m_spareDescriptor, &m_wakeRead, &m_wakeWrite}) {
        if (*descriptor >= 0)
            ::close(*descriptor);
        *descriptor = -1;
    }
}

std::size_t LocalWebServer::activeConnections() const
{
    return m_scheduler.openConnections();
}

void LocalWebServer::acceptReady()
{
    // Accepts what the backlog holds, up to a batch, so that one worker does not keep
    // accepting while others could serve. The last one accepted is served on this worker
    // at once when its request is already here; the others wait for theirs in the epoll,
    // where any worker picks them up.
    std::array<std::pair<int, std::uint32_t>, kAcceptBatch> accepted;
    std::size_t count = 0;
    while (count < accepted.size()) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int descriptor =
            ::accept4(m_listenDescriptor, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if ((errno == EMFILE || errno == ENFILE) && shedWithSpare())
                continue;
            break;  // EAGAIN: the backlog is empty; anything else: the next readiness retries
        }
        if (m_guardedByAccessWindow) {
            // The router forwards the internet here: serve it only while a login keeps the
            // access window open. The local network is always served; while the window is
            // open, its connections renew it like any other.
            auto& window = UpnpAccessWindow::instance();
            const bool open = window.isOpen();
            if (!open && !UpnpAccessWindow::isLocalNetworkPeer(peer.sin_addr.s_addr)) {
                ::close(descriptor);
                continue;
            }
            if (open)
                window.touch();
        }
        accepted[count++] = {descriptor, peer.sin_addr.s_addr};
    }
    for (std::size_t index = 0; index < count; ++index)
        admit(accepted[index].first, accepted[index].second, index + 1 == count);
}

bool LocalWebServer::shedWithSpare()
{
    if (m_spareDescriptor < 0) {
        m_spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (m_spareDescriptor < 0) {
            // Nothing to take the connection with: the next readiness tries again, a moment
            // later rather than at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        }
    }
    ::close(m_spareDescriptor);
    m_spareDescriptor = -1;
    const int descriptor = ::accept4(m_listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (descriptor >= 0) {
        static constexpr char kAnswer[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                                          "Retry-After: 1\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] const auto sent = ::send(descriptor, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
        ::close(descriptor);
    }
    m_spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    ++m_shed;
    nudgeRefusalThread();
    return true;
}

void LocalWebServer::logShedConnections()
{
    if (m_shed.load() == 0)
        return;
    // The log opens its file for each line: while no descriptor is free the line would be
    // lost, so the count waits for a round when one is.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0)
        return;
    ::close(probe);
    AppLog::instance().write(kLogNormal, "LocalWebServer: out of open files (ulimit -n); answered "
                                             + std::to_string(m_shed.exchange(0)) + " new connections 503");
}

void LocalWebServer::refusalLoop()
{
    for (;;) {
        const bool goOn = waitForRefusals();
        std::lock_guard lock(m_refusalMutex);
        flushThrottled(m_evictionLog, !goOn);
        flushThrottled(m_refusalLog, !goOn);
        logShedConnections();
        if (!goOn)
            break;
    }
    closeRefusals();
}

bool LocalWebServer::waitForRefusals()
{
    std::vector<pollfd> waits;
    auto timeout = std::chrono::milliseconds(1000);
    {
        std::lock_guard lock(m_refusalMutex);
        waits.reserve(1 + m_refusals.size());
        waits.push_back({m_wakeRead, POLLIN, 0});
        for (const Refusal& refusal : m_refusals)
            waits.push_back({refusal.descriptor, POLLIN, 0});
        // Refusals linger for the same time each and are queued in order, so the first one
        // is the next to run out.
        if (!m_refusals.empty()) {
            const auto untilFirst = std::chrono::ceil<std::chrono::milliseconds>(
                m_refusals.front().deadline - std::chrono::steady_clock::now());
            timeout = std::clamp(untilFirst, std::chrono::milliseconds(0), timeout);
        }
    }
    const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(timeout.count()));
    if (ready < 0 && errno != EINTR)
        return false;
    if (ready > 0 && waits[0].revents != 0) {
        char drained[64];
        while (::read(m_wakeRead, drained, sizeof drained) > 0) {
        }
    }
    if (m_stopping)
        return false;

    // The refusals polled are the front of the queue: others are only ever added behind them.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_refusalMutex);
    std::deque<Refusal> lingering;
    for (std::size_t index = 0; index < m_refusals.size(); ++index) {
        const Refusal& refusal = m_refusals[index];
        const bool polled = index + 1 < waits.size() && waits[1 + index].fd == refusal.descriptor;
        const bool peerDone = polled && ready > 0 && waits[1 + index].revents != 0 && drainRefused(refusal.descriptor);
        if (peerDone || refusal.deadline <= now)
            ::close(refusal.descriptor);
        else
            lingering.push_back(refusal);
    }
    m_refusals.swap(lingering);
    return true;
}

void LocalWebServer::nudgeRefusalThread()
{
    const char wake = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeWrite, &wake, 1);
}

void LocalWebServer::admit(int descriptor, std::uint32_t peerAddress, bool serveNow)
{
    auto socket = std::make_unique<TSocket>(descriptor, peerAddress);
    ConnectionSlots::Admission admission = m_slots.admit(*socket);
    switch (admission.outcome) {
    case ConnectionSlots::Outcome::Free:
        break;
    case ConnectionSlots::Outcome::MadeRoom: {
        const auto idleSeconds = std::chrono::duration_cast<std::chrono::seconds>(admission.evictedIdle).count();
        std::lock_guard lock(m_refusalMutex);
        logThrottled(m_evictionLog, "LocalWebServer: no free connection slot; closed the connection idle longest ("
                                        + std::to_string(idleSeconds) + " s) to make room");
        break;
    }
    case ConnectionSlots::Outcome::Refused: {
        {
            std::lock_guard lock(m_refusalMutex);
            logThrottled(m_refusalLog,
                         "LocalWebServer: no free connection slot; every connection is busy, answered 503");
        }
        refuse(socket->releaseDescriptor());
        return;
    }
    }

    auto connection = std::make_unique<HttpConnection>(std::move(socket), m_params, m_handlers);
    connection->request().peerAddress = dottedQuad(peerAddress);
    connection->setActivity(*admission.slot);
    m_scheduler.add(std::move(connection), std::move(admission.slot), serveNow);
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

    // The socket stays open until the peer closes (or a short time passes), on a thread
    // that does nothing else, so that refusing costs no worker.
    {
        std::lock_guard lock(m_refusalMutex);
        if (m_refusals.size() >= kMaxLingeringRefusals) {
            ::close(m_refusals.front().descriptor);
            m_refusals.pop_front();
        }
        m_refusals.push_back({descriptor, std::chrono::steady_clock::now() + kRefusalLinger});
    }
    nudgeRefusalThread();
}

void LocalWebServer::closeRefusals()
{
    std::lock_guard lock(m_refusalMutex);
    for (const Refusal& refusal : m_refusals)
        ::close(refusal.descriptor);
    m_refusals.clear();
}

}  // namespace velmora
