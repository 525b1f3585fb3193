#pragma once

#include "http/OutputStream.h"

#include <cstdint>

namespace velmora {

// The one interface through which the HTTP engine talks to a connection, whatever
// transport carries it (a local TCP connection or a relay tunnel connection).
class TAsyncSocket : public OutputStream {
public:
    ssize_t write(const void* data, std::size_t count) final { return send(data, count); }

    // Sends all of data unless the connection fails: the count sent, or negative on error.
    virtual ssize_t send(const void* data, std::size_t count) = 0;

    // Bytes received; 0 when the peer has closed; negative on error.
    virtual ssize_t recv(void* buffer, std::size_t size) = 0;

    // Waits seconds * 1000 + milliseconds (milliseconds may exceed 999).
    // 0 when data can be read, 1 when the time ran out, -1 on error.
    virtual int waitReadable(int seconds, int milliseconds) = 0;

    // 0 when data can be written, non-zero otherwise. The second argument is microseconds.
    virtual int waitWritable(int seconds, int microseconds) = 0;

    // Releases the transport handle; a second call is harmless. Always 0.
    virtual int close() = 0;

    // The peer's IPv4 address in network byte order, or null where the transport has none.
    virtual const std::uint32_t* peerAddress() const = 0;

    // Direction 0 receive, 1 send, 2 both. Always 0.
    virtual int shutdown(int how) = 0;

    // The kernel descriptor that received bytes can be spliced from straight into a file,
    // or -1 for a transport whose bytes pass through this process anyway (a relay tunnel).
    virtual int spliceDescriptor() const { return -1; }
};

}  // namespace velmora
