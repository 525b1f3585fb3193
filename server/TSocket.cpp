/*
 * Wraps a connected TCP descriptor for the socket interface: blocking and non-blocking reads,
 * writes that loop until everything is sent, waits through poll, and sendfile with the base class
 * copy as fallback. Calls interrupted by a signal are retried. close, abort and releaseDescriptor
 * share a mutex so that another thread can end the connection while its owner is reading or
 * writing.
 */
#include "server/TSocket.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace velmora {

TSocket::TSocket(int descriptor, std::uint32_t peerAddress)
    : m_descriptor(descriptor)
    , m_peerAddress(peerAddress)
{
}

TSocket::~TSocket()
{
    close();
}

ssize_t TSocket::send(const void* data, std::size_t count)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL makes a write to a peer that has gone return an error instead of raising
        // SIGPIPE.
        const ssize_t result = ::send(m_descriptor, bytes + sent, count - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR)
            continue;
        // A failure after some bytes reports the partial count, and -1 only when nothing went:
        // sending 100 bytes of which 60 go before an error gives 60.
        if (result <= 0)
            return sent > 0 ? static_cast<ssize_t>(sent) : -1;
        sent += static_cast<std::size_t>(result);
    }
    return static_cast<ssize_t>(sent);
}

ssize_t TSocket::recv(void* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t result = ::recv(m_descriptor, buffer, size, 0);
        if (result < 0 && errno == EINTR)
            continue;
        return result;
    }
}

ssize_t TSocket::recvNow(void* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t result = ::recv(m_descriptor, buffer, size, MSG_DONTWAIT);
        if (result < 0 && errno == EINTR)
            continue;
        // An empty socket gives kNothingYet instead of -1, so the caller can tell waiting from
        // failure; 0 still means the peer closed.
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return kNothingYet;
        return result;
    }
}

int TSocket::waitFor(short events, int timeoutMs)
{
    if (m_descriptor < 0)
        return -1;
    pollfd entry{m_descriptor, events, 0};
    for (;;) {
        const int result = ::poll(&entry, 1, timeoutMs);
        if (result < 0 && errno == EINTR)
            continue;
        if (result == 0)
            return 1;
        if (result < 0)
            return -1;
        // A hang-up still lets the reader see the end of the stream.
        return (entry.revents & (events | POLLHUP | POLLERR)) ? 0 : -1;
    }
}

int TSocket::waitReadable(int seconds, int milliseconds)
{
    // Clamped at 0, since a negative time-out would make poll wait without end.
    return waitFor(POLLIN, std::max(0, seconds * 1000 + milliseconds));
}

int TSocket::waitWritable(int seconds, int microseconds)
{
    return waitFor(POLLOUT, std::max(0, seconds * 1000 + microseconds / 1000));
}

int TSocket::close()
{
    std::lock_guard lock(m_closeMutex);
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    return 0;
}

const std::uint32_t* TSocket::peerAddress() const
{
    return &m_peerAddress;
}

int TSocket::shutdown(int how)
{
    if (m_descriptor >= 0)
        ::shutdown(m_descriptor, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR);
    return 0;
}

void TSocket::holdOutput(bool hold)
{
    const int on = hold ? 1 : 0;
    ::setsockopt(m_descriptor, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

void TSocket::abort()
{
    std::lock_guard lock(m_closeMutex);
    if (m_descriptor >= 0)
        ::shutdown(m_descriptor, SHUT_RDWR);
}

int TSocket::releaseDescriptor()
{
    std::lock_guard lock(m_closeMutex);
    // With -1 stored, the destructor's close leaves the descriptor open for its new owner.
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    return descriptor;
}

std::int64_t TSocket::sendFile(int fd, std::int64_t offset, std::int64_t count)
{
    std::int64_t sent = 0;
    off_t position = offset;
    while (sent < count) {
        // Each call asks for at most 1 << 30 bytes; sendfile itself advances position.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - sent, 1 << 30));
        const ssize_t result = ::sendfile(m_descriptor, fd, &position, want);
        if (result < 0 && errno == EINTR)
            continue;
        // The base class copy takes over only when sendfile cannot handle the descriptors before
        // anything was sent; a failure midway returns the count sent so far.
        if (result < 0 && (errno == EINVAL || errno == ENOSYS) && sent == 0)
            return OutputStream::sendFile(fd, offset, count);
        if (result <= 0)
            break;
        sent += result;
    }
    return sent;
}

}  // namespace velmora
