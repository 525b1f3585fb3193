/*
 * Multiplexes relay sockets: Add keeps one entry per socket with its event mask, and Wait polls
 * the readiness descriptors of the entries that want readability. Writability has no descriptor,
 * so Wait asks each socket directly through readyEvents. Wait scans in slices until an event turns
 * up or the deadline passes. Each scan starts just after the socket returned last, so every
 * watched socket gets a turn. Failures and timeouts are left in m_lastError for GetLastError.
 */
#include "relay/client/CorvaneSelector.h"

#include "relay/client/CorvaneError.h"
#include "relay/client/CorvaneSocket.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace velmora::relay {

namespace {

// Writability has no descriptor of its own; a wait for it looks again this often.
constexpr int kWritableRecheckMs = 10;

}  // namespace

// The argument is ignored and the selector deletes itself, so it must have been made with new and
// must not be touched afterwards.
void CorvaneSelector::Release(int)
{
    delete this;
}

bool CorvaneSelector::Add(ICorvaneSocket* socket, int mask)
{
    // Only sockets of the concrete relay type can be watched, because Wait needs their
    // ReadyDescriptor and readyEvents. Any other implementation, a null pointer, or a mask with
    // neither event bit is refused with CV_ERROR_INVALIDSOCKET.
    auto* relaySocket = dynamic_cast<CorvaneSocket*>(socket);
    if (relaySocket == nullptr || (mask & (kReadable | kWritable)) == 0) {
        m_lastError = CV_ERROR_INVALIDSOCKET;
        return false;
    }
    // A socket already watched gets its masks merged rather than a second entry, so each socket
    // appears once in a scan.
    for (Watch& watch : m_watches) {
        if (watch.socket == relaySocket) {
            watch.mask |= mask;
            return true;
        }
    }
    m_watches.push_back({relaySocket, mask});
    return true;
}

ICorvaneSocket* CorvaneSelector::Wait(int* events, int timeoutMs)
{
    if (m_watches.empty()) {
        m_lastError = CV_ERROR_SELECTNOEVENT;
        return nullptr;
    }
    // A negative timeout counts as zero: one scan, then CV_ERROR_TIMEOUT.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    std::vector<pollfd> waits(m_watches.size());
    for (;;) {
        bool wantsWritable = false;
        for (std::size_t index = 0; index < m_watches.size(); ++index) {
            const Watch& watch = m_watches[index];
            // Entries that do not want readability get descriptor -1, which poll skips, so waits
            // stays index-aligned with m_watches.
            waits[index] = {(watch.mask & kReadable) ? watch.socket->ReadyDescriptor() : -1, POLLIN, 0};
            wantsWritable = wantsWritable || (watch.mask & kWritable);
        }
        // Rounded up, so 0.3 ms left becomes a 1 ms wait rather than 0, which would busy-loop.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int slice = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        // While any entry waits for writability, the sleep is capped at kWritableRecheckMs so a
        // change in send credit is noticed within that time.
        if (wantsWritable)
            slice = std::min(slice, kWritableRecheckMs);
        // With writables watched this poll only samples (timeout 0); the actual sleep comes after
        // the scan.
        const int ready = ::poll(waits.data(), waits.size(), wantsWritable ? 0 : slice);
        // An interrupted poll is not a failure: the scan below then sees no readable socket and
        // the loop polls again.
        if (ready < 0 && errno != EINTR) {
            m_lastError = CV_ERROR_SYSTEM;
            return nullptr;
        }
        for (std::size_t step = 0; step < m_watches.size(); ++step) {
            // Round-robin start: with A, B and C watched and B returned last, this scan checks C,
            // then A, then B.
            const std::size_t index = (m_next + step) % m_watches.size();
            const Watch& watch = m_watches[index];
            // The ready > 0 guard keeps revents from a failed or empty poll from counting as
            // readable.
            int found = (ready > 0 && (waits[index].revents & POLLIN)) ? kReadable : 0;
            if (watch.mask & kWritable)
                found |= watch.socket->readyEvents(kWritable);
            if (found != 0) {
                m_next = index + 1;
                if (events != nullptr)
                    *events = found;
                m_lastError = CV_ERROR_SUCCESS;
                return watch.socket;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_lastError = CV_ERROR_TIMEOUT;
            return nullptr;
        }
        // The slept slice still watches the same descriptors, so a readable socket ends it early;
        // its result is unused because the loop polls again at the top.
        if (wantsWritable) {
            ::poll(waits.data(), waits.size(), slice);
        }
    }
}

}  // namespace velmora::relay
