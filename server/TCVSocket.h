#pragma once

#include "http/TAsyncSocket.h"

#include <cstdint>
#include <mutex>

namespace velmora {

namespace relay {
class ICorvaneSdk;
class ICorvaneSelector;
class ICorvaneSocket;
}  // namespace relay

// A connection that came through the relay tunnel, behind the socket interface: one relay
// stream, with a selector of its own so that the waits of different connections never
// interfere.
class TCVSocket final : public TAsyncSocket {
public:
    // Error codes kept in the object.
    static constexpr int kSocketCreationFailed = 11;
    static constexpr int kSelectorCreationFailed = 12;
    static constexpr int kWatchWritableFailed = 15;
    static constexpr int kListeningFailed = 18;

    // Takes socket (may be null until one is accepted); sdk is borrowed. peerAddress is the
    // internet client's IPv4 address as the relay reported it, in network order.
    TCVSocket(relay::ICorvaneSocket* socket, relay::ICorvaneSdk* sdk, std::uint32_t peerAddress = 0);
    ~TCVSocket() override;
    TCVSocket(const TCVSocket&) = delete;
    TCVSocket& operator=(const TCVSocket&) = delete;

    // Creates the private selector and watches the socket for reading; false (error 12)
    // when no selector can be made, and the waits then fail.
    bool createSelector();

    ssize_t send(const void* data, std::size_t count) override;
    ssize_t recv(void* buffer, std::size_t size) override;
    // 0 readable, 1 time-out, -1 no selector or a failure.
    int waitReadable(int seconds, int milliseconds) override;
    int waitWritable(int seconds, int microseconds) override;
    // Releases the selector, shuts the stream down both ways and releases it. Always 0.
    int close() override;
    // The internet client's address from the relay (0.0.0.0 when it gave none).
    const std::uint32_t* peerAddress() const override;
    int shutdown(int how) override;

    // For a scheduler that serves many connections on few threads: a read that never
    // waits (kNothingYet while nothing has arrived), and an eventfd that reads as readable
    // exactly while such a read has something (data, the end of the stream, a failure);
    // -1 after close.
    ssize_t recvNow(void* buffer, std::size_t size) override;
    int readinessDescriptor() const override;
    // Ends the connection from another thread: blocked reads and writes return at once and
    // the readiness descriptor reads as readable.
    void abort() override;
    int lastError() const { return m_lastError; }

private:
    int waitFor(int mask, int timeoutMs);

    relay::ICorvaneSelector* m_selector = nullptr;
    relay::ICorvaneSocket* m_socket;
    int m_lastError = 0;
    relay::ICorvaneSdk* m_sdk;
    std::uint32_t m_peerAddress;
    mutable std::mutex m_closeMutex;  // close against abort from another thread
};

}  // namespace velmora
