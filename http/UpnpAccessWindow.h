#pragma once

#include <cstdint>
#include <mutex>

namespace velmora {

// While a router port forwards the internet to the local listener, the listener serves
// peers from the internet only within a window that a login through the web interface
// opens and every served connection renews. One per process, shared by listener and
// connection threads.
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

    // True for a peer on this machine or on a network of private addresses (loopback,
    // 10/8, 172.16/12, 192.168/16, link-local 169.254/16): the router does not forward those
    // from the internet, so the owner at home is never locked out of his own node, and a
    // login from there opens the window for the internet side. Shared addresses of a
    // carrier's NAT (100.64/10) count as the internet. ipv4 is in network byte order.
    [[nodiscard]] static bool isLocalNetworkPeer(std::uint32_t ipv4);

private:
    std::mutex m_mutex;
    std::int64_t m_touchedAt = 0;
};

}  // namespace velmora
