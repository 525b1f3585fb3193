#pragma once

namespace velmora::relay {

// A level-triggered readiness flag that poll and epoll can watch: an eventfd that is
// readable exactly while the flag is raised. Not thread-safe by itself; its owner raises
// and lowers it under the lock that guards the state it mirrors.
class ReadySignal {
public:
    ReadySignal();
    ~ReadySignal();
    ReadySignal(const ReadySignal&) = delete;
    ReadySignal& operator=(const ReadySignal&) = delete;

    void raise();
    void lower();
    void set(bool raised) { raised ? raise() : lower(); }
    bool raised() const { return m_raised; }
    int descriptor() const { return m_descriptor; }

private:
    int m_descriptor;
    bool m_raised = false;
};

}  // namespace velmora::relay
