#pragma once

#include <cstddef>
#include <sys/socket.h>
#include <sys/types.h>

namespace velmora::relay {

// A relay socket: a listener on one logical port of the relay, or one tunnel stream that
// an internet client opened through it. Sockets of a link that has died fail every
// operation with CV_ERROR_DISCONN.
class ICorvaneSocket {
public:
    // The code of the last failed operation on this socket.
    virtual int GetLastError() const = 0;
    // Names the logical port (80 or 8080) a listener will take; 0 or -1.
    virtual int Bind(unsigned short port) = 0;
    // Asks the relay to route the bound port here; waits for its answer. The accept queue
    // holds at least 64 streams whatever backlog says. 0 or -1.
    virtual int Listen(int backlog) = 0;
    // The next stream a client opened, with its address (an IPv4 sockaddr_in) written to
    // address when *length allows; null when none is waiting or the link is gone.
    virtual ICorvaneSocket* Accept(sockaddr* address, socklen_t* length) = 0;
    // Sends all of data unless the stream fails: the count sent, or -1. flags must be 0.
    virtual ssize_t Send(const void* data, std::size_t length, int flags) = 0;
    // Waits for data: the count read, 0 at the end of the stream, -1 on failure.
    virtual ssize_t Recv(void* buffer, std::size_t size) = 0;
    // As Recv, but never waits: kNothingYet while nothing (not even the end) has arrived.
    static constexpr ssize_t kNothingYet = -2;
    virtual ssize_t RecvNow(void* buffer, std::size_t size) = 0;
    // Ends the socket and frees it; the pointer is invalid afterwards.
    virtual void Release() = 0;
    // 0 receive, 1 send, 2 both; a shut-down direction wakes the threads blocked in it. A
    // listener shut down accepts no more and wakes the selectors waiting for it.
    virtual int Shutdown(int how) = 0;
    // SOL_SOCKET/SO_REUSEADDR is accepted (a relay port is never held after release);
    // anything else is CV_ERROR_NOTSUPPORTED. 0 or -1.
    virtual int SetOption(int level, int name, const void* value, socklen_t length) = 0;
    // A descriptor that is readable while the socket is: data, the end of the stream, a
    // waiting stream to accept, or a failure. Owned by the socket; for poll and epoll.
    virtual int ReadyDescriptor() const = 0;

protected:
    ~ICorvaneSocket() = default;
};

}  // namespace velmora::relay
