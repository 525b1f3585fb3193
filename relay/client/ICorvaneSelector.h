#pragma once

namespace velmora::relay {

class ICorvaneSocket;

// Waits for any of a set of relay sockets. Event bit 0 (value 1) is readable or
// acceptable, bit 1 (value 2) writable.
class ICorvaneSelector {
public:
    static constexpr int kReadable = 1;
    static constexpr int kWritable = 2;

    // CV_ERROR_TIMEOUT after a wait that ran out, else the code of the last failure.
    virtual int GetLastError() const = 0;
    // Frees the selector (argument 1); the pointer is invalid afterwards.
    virtual void Release(int how) = 0;
    // Watches socket for the events of mask (added to any mask it had); false on failure.
    virtual bool Add(ICorvaneSocket* socket, int mask) = 0;
    // Waits up to timeoutMs for a watched socket to become ready and returns it with its
    // ready events in *events; null after the time ran out (CV_ERROR_TIMEOUT) or with
    // nothing to watch.
    virtual ICorvaneSocket* Wait(int* events, int timeoutMs) = 0;

protected:
    ~ICorvaneSelector() = default;
};

}  // namespace velmora::relay
