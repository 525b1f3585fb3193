/*
 * Implements the relay socket on top of a shared RelayLink. A fresh socket takes a logical port
 * with Bind and becomes a listener with Listen, and Accept hands out new sockets that each wrap
 * one stream. Every operation forwards to the link, which holds the stream and listener state and
 * does the blocking. This class checks that the call fits the socket's role and records failures
 * in m_lastError. The destructor hands the stream or listener back to the link, so Release ends
 * either kind.
 */
#include "relay/client/CorvaneSocket.h"

#include "relay/client/CorvaneError.h"
#include "relay/client/ICorvaneSelector.h"

#include <netinet/in.h>

#include <cstring>

namespace velmora::relay {

CorvaneSocket::CorvaneSocket(std::shared_ptr<RelayLink> link)
    : m_link(std::move(link))
{
}

CorvaneSocket::CorvaneSocket(std::shared_ptr<RelayLink> link, std::shared_ptr<RelayLink::Stream> stream)
    : m_link(std::move(link))
    , m_stream(std::move(stream))
{
}

CorvaneSocket::~CorvaneSocket()
{
    // Releasing the stream lets the link send a reset when needed and drop it. Closing the
    // listener unlistens the port and resets streams still waiting to be accepted.
    if (m_stream)
        m_link->release(*m_stream);
    if (m_listener)
        m_link->closeListener(*m_listener);
}

// Stores the code and returns -1, so callers can write return fail(code).
int CorvaneSocket::fail(int code)
{
    m_lastError = code;
    return -1;
}

int CorvaneSocket::Bind(unsigned short port)
{
    // Bind and Listen are only for a fresh socket; an accepted stream or an active listener gets
    // CV_ERROR_ISCONN.
    if (m_stream || m_listener)
        return fail(CV_ERROR_ISCONN);
    if (port != 80 && port != 8080)
        return fail(CV_ERROR_INPUT_VALUE);
    m_port = port;
    return 0;
}

int CorvaneSocket::Listen(int backlog)
{
    if (m_stream || m_listener)
        return fail(CV_ERROR_ISCONN);
    // Listen needs a successful Bind first; m_port stays 0 until then.
    if (m_port == 0)
        return fail(CV_ERROR_INVALIDSOCKET);
    int error = 0;
    // A zero or negative backlog is passed as 0, and the link raises any backlog to its own
    // minimum queue length.
    m_listener = m_link->listen(m_port, backlog > 0 ? static_cast<std::size_t>(backlog) : 0, error);
    return m_listener ? 0 : fail(error);
}

ICorvaneSocket* CorvaneSocket::Accept(sockaddr* address, socklen_t* length)
{
    if (!m_listener) {
        fail(CV_ERROR_INVALIDSOCKET);
        return nullptr;
    }
    int error = 0;
    auto stream = m_link->accept(*m_listener, error);
    if (!stream) {
        fail(error);
        return nullptr;
    }
    // The address is written only when the caller's buffer holds a whole sockaddr_in; otherwise
    // address and length are left untouched and the stream is still returned.
    if (address != nullptr && length != nullptr && *length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        // peerAddress is already in network order (the link stored it through htonl), so it is
        // copied as is; only the port is converted here.
        peer.sin_addr.s_addr = stream->peerAddress;
        peer.sin_port = htons(stream->peerPort);
        std::memcpy(address, &peer, sizeof peer);
        *length = sizeof peer;
    }
    // The new socket shares the link; the caller owns it and ends it with Release.
    return new CorvaneSocket(m_link, std::move(stream));
}

ssize_t CorvaneSocket::Send(const void* data, std::size_t length, int flags)
{
    // A socket without a stream gets CV_ERROR_INVALIDSOCKET; a stream called with non-zero flags
    // gets CV_ERROR_NOTSUPPORTED.
    if (!m_stream || flags != 0)
        return fail(m_stream ? CV_ERROR_NOTSUPPORTED : CV_ERROR_INVALIDSOCKET);
    const ssize_t sent = m_link->send(*m_stream, data, length);
    // A short count, including -1, means the stream failed partway, so its error is copied. A
    // zero-length send returns 0 and keeps the old error.
    if (sent < static_cast<ssize_t>(length))
        m_lastError = m_stream->lastError;
    return sent;
}

ssize_t CorvaneSocket::Recv(void* buffer, std::size_t size)
{
    if (!m_stream)
        return fail(CV_ERROR_INVALIDSOCKET);
    const ssize_t received = m_link->recv(*m_stream, buffer, size);
    if (received < 0)
        m_lastError = m_stream->lastError;
    return received;
}

ssize_t CorvaneSocket::RecvNow(void* buffer, std::size_t size)
{
    if (!m_stream)
        return fail(CV_ERROR_INVALIDSOCKET);
    const ssize_t received = m_link->recv(*m_stream, buffer, size, false);
    // Only -1 is a failure; kNothingYet (-2) leaves the last error as it was.
    if (received == -1)
        m_lastError = m_stream->lastError;
    return received;
}

void CorvaneSocket::Release()
{
    delete this;
}

int CorvaneSocket::Shutdown(int how)
{
    if (how < 0 || how > 2)
        return fail(CV_ERROR_INPUT_VALUE);
    // A socket with neither stream nor listener accepts the call and does nothing.
    if (m_stream)
        m_link->shutdown(*m_stream, how);
    else if (m_listener)
        m_link->shutdownListener(*m_listener);
    return 0;
}

int CorvaneSocket::SetOption(int level, int name, const void* value, socklen_t length)
{
    // SO_REUSEADDR is accepted and has no effect, provided value points to at least an int.
    if (level == SOL_SOCKET && name == SO_REUSEADDR && value != nullptr && length >= sizeof(int))
        return 0;
    return fail(CV_ERROR_NOTSUPPORTED);
}

int CorvaneSocket::ReadyDescriptor() const
{
    if (m_stream)
        return m_stream->ready.descriptor();
    if (m_listener)
        return m_listener->ready.descriptor();
    // Before Listen the socket reports m_idle. Nothing here raises it, so a selector can hold this
    // descriptor without being woken by it.
    return m_idle.descriptor();
}

int CorvaneSocket::readyEvents(int mask)
{
    int events = 0;
    if (m_stream) {
        // Only streams can be writable; listeners and unbound sockets report no events.
        if ((mask & ICorvaneSelector::kWritable) && m_link->writable(*m_stream))
            events |= ICorvaneSelector::kWritable;
    }
    return events;
}

}  // namespace velmora::relay
