#pragma once

#include "http/OutputStream.h"

#include <cstdint>

namespace velmora {

// The one interface through which the HTTP engine talks to a connection, whatever
// transport carries it (a local TCP connection or a relay tunnel connection).
//
// Readiness, for a scheduler that serves many connections on a few threads:
// - readinessDescriptor() names a descriptor that an epoll or poll can watch for reading.
//   It is level-triggered: it reads as readable for as long as recvNow() would return
//   something other than kNothingYet (bytes, the end of the stream, or an error), and it
//   stops reading as readable only once everything has been taken.
// - A kernel socket gives its own descriptor. A transport whose bytes arrive some other way
//   (a stream multiplexed over one link) gives an eventfd: whoever delivers bytes or the end
//   of the stream into the transport signals it (writes to it) after the delivery, and
//   recvNow() resets it (reads it) whenever it leaves nothing pending (it took the last
//   byte, or found none), both under the transport's own lock, so that no delivery is ever
//   missed and a signal with nothing behind it does not stay readable: a descriptor that
//   stays readable with nothing to read makes the scheduler call recvNow() again and again.
// - The scheduler only ever polls the descriptor; it never reads from it itself. It may
//   poll it at any time (for instance at a deadline, to see whether a request has begun).
class TAsyncSocket : public OutputStream {
public:
    // recvNow(): nothing has arrived yet; try again once the transport is readable.
    static constexpr ssize_t kNothingYet = -2;

    ssize_t write(const void* data, std::size_t count) final { return send(data, count); }

    // Sends all of data unless the connection fails: the count sent, or negative on error.
    virtual ssize_t send(const void* data, std::size_t count) = 0;

    // Bytes received; 0 when the peer has closed; negative on error. Waits for the first byte.
    virtual ssize_t recv(void* buffer, std::size_t size) = 0;

    // As recv(), but never waits: kNothingYet when no byte (nor the end of the stream) is
    // there yet. The default asks waitReadable() first; transports override it with a
    // read that cannot block.
    virtual ssize_t recvNow(void* buffer, std::size_t size)
    {
        const int ready = waitReadable(0, 0);
        if (ready == 1)
            return kNothingYet;
        return ready == 0 ? recv(buffer, size) : -1;
    }

    // The descriptor that tells when recvNow() has something (see above), or -1 when the
    // transport has none; such a transport can only be served by blocking calls.
    virtual int readinessDescriptor() const { return -1; }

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

    // Ends the connection from another thread (a stopping server, a connection evicted to
    // make room): reads and writes pending on the owning thread fail at once, and the
    // readiness descriptor reads as readable. Must be safe against a concurrent close().
    virtual void abort() { shutdown(2); }
};

}  // namespace velmora
