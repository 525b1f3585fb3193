/*
 * Backs the flag with a non-blocking eventfd and keeps m_raised in step, so raise writes at most
 * once and lower reads once, leaving the counter at 0 or 1 and the descriptor readable exactly
 * while raised.
 */
#include "relay/client/ReadySignal.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace velmora::relay {

ReadySignal::ReadySignal()
    : m_descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ReadySignal::~ReadySignal()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void ReadySignal::raise()
{
    if (m_raised)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_descriptor, &one, sizeof one);
    m_raised = true;
}

void ReadySignal::lower()
{
    if (!m_raised)
        return;
    std::uint64_t count;
    [[maybe_unused]] const auto read = ::read(m_descriptor, &count, sizeof count);
    m_raised = false;
}

}  // namespace velmora::relay
