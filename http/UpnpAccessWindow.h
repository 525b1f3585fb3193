#pragma once

#include <cstdint>
#include <mutex>

namespace velmora {

// While a router port forwards the internet to the local listener, the listener serves
// only within a window that a login through the web interface opens and every served
// connection renews. One per process, shared by listener and connection threads.
class UpnpAccessWindow {
public:
    static constexpr std::int64_t kWindowSeconds = 900;

    static UpnpAccessWindow& instance();

    // Stores now (seconds since 1970) as the window's time.
    void touch(std::int64_t now);
    // Open when now minus the stored time is at most the window length (a stored time in
    // the future counts as open); otherwise the window closes for good until the next touch.
    bool isOpen(std::int64_t now);

    void touch();
    bool isOpen();

private:
    std::mutex m_mutex;
    std::int64_t m_touchedAt = 0;
};

}  // namespace velmora
