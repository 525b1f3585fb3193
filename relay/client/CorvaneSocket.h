#pragma once

#include "relay/client/ICorvaneSocket.h"
#include "relay/client/RelayLink.h"

#include <atomic>
#include <memory>

namespace velmora::relay {

// The relay socket: a listener on a logical port until Listen, then the source of accepted
// streams; or one accepted stream. Holds the link it belongs to, so a socket outliving its
// link fails cleanly with CV_ERROR_DISCONN.
class CorvaneSocket final : public ICorvaneSocket {
public:
    // A socket that still has to be bound and listened.
    explicit CorvaneSocket(std::shared_ptr<RelayLink> link);
    // An accepted stream.
    CorvaneSocket(std::shared_ptr<RelayLink> link, std::shared_ptr<RelayLink::Stream> stream);
    ~CorvaneSocket();

    int GetLastError() const override { return m_lastError; }
    int Bind(unsigned short port) override;
    int Listen(int backlog) override;
    ICorvaneSocket* Accept(sockaddr* address, socklen_t* length) override;
    ssize_t Send(const void* data, std::size_t length, int flags) override;
    ssize_t Recv(void* buffer, std::size_t size) override;
    ssize_t RecvNow(void* buffer, std::size_t size) override;
    void Release() override;
    int Shutdown(int how) override;
    int SetOption(int level, int name, const void* value, socklen_t length) override;
    int ReadyDescriptor() const override;

    // For selectors: whether the events of mask are ready now.
    int readyEvents(int mask);

private:
    int fail(int code);

    std::shared_ptr<RelayLink> m_link;
    std::shared_ptr<RelayLink::Listener> m_listener;
    std::shared_ptr<RelayLink::Stream> m_stream;
    unsigned short m_port = 0;
    std::atomic<int> m_lastError{0};
    // Descriptor reported before Listen, so that a selector can watch an unready socket.
    ReadySignal m_idle;
};

}  // namespace velmora::relay
