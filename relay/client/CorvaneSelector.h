#pragma once

#include "relay/client/ICorvaneSelector.h"

#include <atomic>
#include <vector>

namespace velmora::relay {

class CorvaneSocket;

// Waits on the readiness descriptors of the sockets it watches with poll. Used by one
// thread at a time; it never owns the sockets, which must outlive their registration.
class CorvaneSelector final : public ICorvaneSelector {
public:
    int GetLastError() const override { return m_lastError; }
    void Release(int how) override;
    bool Add(ICorvaneSocket* socket, int mask) override;
    ICorvaneSocket* Wait(int* events, int timeoutMs) override;

private:
    struct Watch {
        CorvaneSocket* socket;
        int mask;
    };

    std::vector<Watch> m_watches;
    std::size_t m_next = 0;  // where the next scan starts, so no socket is always first
    std::atomic<int> m_lastError{0};
};

}  // namespace velmora::relay
