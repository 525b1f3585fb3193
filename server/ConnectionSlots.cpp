#include "server/ConnectionSlots.h"

#include "http/TAsyncSocket.h"

#include <poll.h>

#include <cassert>

namespace velmora {

namespace {

// Whether the peer has sent something not yet read (or closed), without reading it: the
// readiness descriptor reads as readable exactly then, whatever the transport.
bool inputPending(const TAsyncSocket& socket)
{
    const int descriptor = socket.readinessDescriptor();
    if (descriptor < 0)
        return false;
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

}  // namespace

ConnectionSlots::Slot::Slot(ConnectionSlots& table, TAsyncSocket& socket)
    : m_table(table)
    , m_socket(&socket)
{
}

ConnectionSlots::Slot::~Slot()
{
    m_table.release(*this);
}

void ConnectionSlots::Slot::requestStarted()
{
    std::lock_guard lock(m_table.m_mutex);
    if (m_evicted || m_busy)
        return;
    m_table.m_idle.erase(m_idlePosition);
    m_busy = true;
    ++m_table.m_busy;
}

void ConnectionSlots::Slot::requestFinished()
{
    std::lock_guard lock(m_table.m_mutex);
    if (m_evicted || !m_busy)
        return;
    m_busy = false;
    --m_table.m_busy;
    m_table.markIdle(*this);
}

ConnectionSlots::ConnectionSlots(std::size_t capacity, Clock::duration shortestEvictedIdle)
    : m_capacity(capacity)
    , m_shortestEvictedIdle(shortestEvictedIdle)
{
}

ConnectionSlots::~ConnectionSlots()
{
    assert(m_taken == 0 && "every slot is dropped before its table");
}

ConnectionSlots::Admission ConnectionSlots::admit(TAsyncSocket& socket)
{
    Admission admission;
    std::lock_guard lock(m_mutex);
    if (m_taken < m_capacity) {
        admission.outcome = Outcome::Free;
    } else if (Slot* oldest = evictable()) {
        m_idle.erase(oldest->m_idlePosition);
        oldest->m_evicted = true;
        --m_taken;
        admission.outcome = Outcome::MadeRoom;
        admission.evictedIdle = Clock::now() - oldest->m_idleSince;
        // Only a shutdown: whoever serves the connection still uses the descriptor; it sees
        // the end of the stream, finishes and closes it.
        oldest->m_socket->abort();
    } else {
        admission.outcome = Outcome::Refused;
        return admission;
    }
    admission.slot.reset(new Slot(*this, socket));
    ++m_taken;
    markIdle(*admission.slot);
    return admission;
}

ConnectionSlots::Slot* ConnectionSlots::evictable()
{
    // A connection whose next request has arrived but waits for a worker to read it is not
    // idle, whatever the table last heard: it is passed over. Only the longest idle few are
    // looked at, so that admitting stays cheap when every connection is that busy.
    const auto youngest = Clock::now() - m_shortestEvictedIdle;
    std::size_t looked = 0;
    for (Slot* slot : m_idle) {
        // The rest have been idle even less long.
        if (++looked > kEvictionCandidates || slot->m_idleSince > youngest)
            break;
        if (!inputPending(*slot->m_socket))
            return slot;
    }
    return nullptr;
}

std::size_t ConnectionSlots::taken() const
{
    std::lock_guard lock(m_mutex);
    return m_taken;
}

std::size_t ConnectionSlots::busy() const
{
    std::lock_guard lock(m_mutex);
    return m_busy;
}

void ConnectionSlots::markIdle(Slot& slot)
{
    slot.m_idleSince = Clock::now();
    slot.m_idlePosition = m_idle.insert(m_idle.end(), &slot);
}

void ConnectionSlots::release(Slot& slot)
{
    std::lock_guard lock(m_mutex);
    slot.m_socket = nullptr;
    if (slot.m_evicted)
        return;
    if (slot.m_busy)
        --m_busy;
    else
        m_idle.erase(slot.m_idlePosition);
    --m_taken;
}

}  // namespace velmora
