#pragma once

#include "http/TAsyncSocket.h"

#include <cstdint>
#include <mutex>

namespace velmora {

// A local TCP connection behind the socket interface.
class TSocket final : public TAsyncSocket {
public:
    TSocket(int descriptor, std::uint32_t peerAddress);
    ~TSocket() override;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    ssize_t send(const void* data, std::size_t count) override;
    ssize_t recv(void* buffer, std::size_t size) override;
    ssize_t recvNow(void* buffer, std::size_t size) override;
    int readinessDescriptor() const override { return m_descriptor; }
    int waitReadable(int seconds, int milliseconds) override;
    int waitWritable(int seconds, int microseconds) override;
    int close() override;
    const std::uint32_t* peerAddress() const override;
    int shutdown(int how) override;
    std::int64_t sendFile(int fd, std::int64_t offset, std::int64_t count) override;
    int spliceDescriptor() const override { return m_descriptor; }
    void holdOutput(bool hold) override;

    // Ends the connection from another thread (a stopping listener): the owning thread's
    // pending reads and writes fail at once. Safe against a concurrent close().
    void abort() override;
    // Gives the descriptor back to the caller, who closes it; the socket is left without one.
    [[nodiscard]] int releaseDescriptor();

private:
    int waitFor(short events, int timeoutMs);

    std::mutex m_closeMutex;
    int m_descriptor;
    std::uint32_t m_peerAddress;
};

}  // namespace velmora
