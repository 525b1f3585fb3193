/*
 * Puts one relay stream behind the socket interface. Reads, writes and the readiness descriptor go
 * straight to the relay socket, while the waits run through a selector the object makes for
 * itself, so no other connection's events can wake them. close, shutdown, abort and
 * readinessDescriptor take one mutex so that another thread can end the connection while its owner
 * uses it.
 */
#include "server/TCVSocket.h"

#include "relay/client/CorvaneCreator.h"
#include "relay/client/CorvaneError.h"
#include "relay/client/ICorvaneSelector.h"
#include "relay/client/ICorvaneSocket.h"

#include <algorithm>

namespace velmora {

using relay::ICorvaneSelector;

TCVSocket::TCVSocket(relay::ICorvaneSocket* socket, relay::ICorvaneSdk* sdk, std::uint32_t peerAddress)
    : m_socket(socket)
    , m_sdk(sdk)
    , m_peerAddress(peerAddress)
{
}

TCVSocket::~TCVSocket()
{
    close();
}

bool TCVSocket::createSelector()
{
    m_selector = relay::CorvaneCreator::CreateSelector();
    if (m_selector == nullptr) {
        m_lastError = kSelectorCreationFailed;
        return false;
    }
    // With no socket yet, a selector alone is success; otherwise the result is whether watching
    // the socket for reading worked.
    return m_socket == nullptr || m_selector->Add(m_socket, ICorvaneSelector::kReadable);
}

ssize_t TCVSocket::send(const void* data, std::size_t count)
{
    return m_socket == nullptr ? -1 : m_socket->Send(data, count, 0);
}

ssize_t TCVSocket::recv(void* buffer, std::size_t size)
{
    return m_socket == nullptr ? -1 : m_socket->Recv(buffer, size);
}

int TCVSocket::waitFor(int mask, int timeoutMs)
{
    // The mask is added again before each wait; only a failed watch for writing records error 15.
    if (m_selector == nullptr || m_socket == nullptr || !m_selector->Add(m_socket, mask)) {
        if (mask == ICorvaneSelector::kWritable)
            m_lastError = kWatchWritableFailed;
        return -1;
    }
    int events = 0;
    // A negative time-out is passed as 0.
    relay::ICorvaneSocket* ready = m_selector->Wait(&events, std::max(0, timeoutMs));
    // Events on this socket count only when one of the asked-for bits is set; a null return is a
    // time-out only when the selector reports one, anything else is -1.
    if (ready == m_socket)
        return (events & mask) ? 0 : -1;
    if (ready == nullptr && m_selector->GetLastError() == relay::CV_ERROR_TIMEOUT)
        return 1;
    return -1;
}

int TCVSocket::waitReadable(int seconds, int milliseconds)
{
    return waitFor(ICorvaneSelector::kReadable, seconds * 1000 + milliseconds);
}

int TCVSocket::waitWritable(int seconds, int microseconds)
{
    // Microseconds are cut to whole milliseconds: 2 seconds and 1500 microseconds wait 2001 ms.
    return waitFor(ICorvaneSelector::kWritable, seconds * 1000 + microseconds / 1000);
}

int TCVSocket::close()
{
    std::lock_guard lock(m_closeMutex);
    if (m_selector != nullptr) {
        m_selector->Release(1);
        m_selector = nullptr;
    }
    if (m_socket != nullptr) {
        m_socket->Shutdown(2);
        m_socket->Release();
        m_socket = nullptr;
    }
    return 0;
}

const std::uint32_t* TCVSocket::peerAddress() const
{
    return &m_peerAddress;
}

int TCVSocket::shutdown(int how)
{
    std::lock_guard lock(m_closeMutex);
    if (m_socket != nullptr)
        m_socket->Shutdown(how);
    return 0;
}

void TCVSocket::abort()
{
    std::lock_guard lock(m_closeMutex);
    if (m_socket != nullptr)
        m_socket->Shutdown(2);
}

ssize_t TCVSocket::recvNow(void* buffer, std::size_t size)
{
    return m_socket == nullptr ? -1 : m_socket->RecvNow(buffer, size);
}

int TCVSocket::readinessDescriptor() const
{
    std::lock_guard lock(m_closeMutex);
    return m_socket == nullptr ? -1 : m_socket->ReadyDescriptor();
}

}  // namespace velmora
