/*
 * Keeps one touch time under a mutex, where zero means no open window, and the overloads without
 * arguments use std::time. isLocalNetworkPeer is stateless: it compares the address's leading bits
 * with a fixed list of prefixes.
 */
#include "http/UpnpAccessWindow.h"

#include <arpa/inet.h>
#include <ctime>

namespace velmora {

UpnpAccessWindow& UpnpAccessWindow::instance()
{
    static UpnpAccessWindow window;
    return window;
}

void UpnpAccessWindow::touch(std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    m_touchedAt = now;
}

bool UpnpAccessWindow::isOpen(std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    // Touched at 1000, the window is open at 1900 (difference 900) and closed at 1901, when the
    // stored time is reset to 0.
    if (m_touchedAt != 0 && now - m_touchedAt <= kWindowSeconds)
        return true;
    m_touchedAt = 0;
    return false;
}

void UpnpAccessWindow::touch()
{
    touch(static_cast<std::int64_t>(std::time(nullptr)));
}

bool UpnpAccessWindow::isOpen()
{
    return isOpen(static_cast<std::int64_t>(std::time(nullptr)));
}

bool UpnpAccessWindow::isLocalNetworkPeer(std::uint32_t ipv4)
{
    const std::uint32_t address = ntohl(ipv4);
    const auto within = [address](std::uint32_t network, int bits) {
        return (address >> (32 - bits)) == (network >> (32 - bits));
    };
    return within(0x7F000000, 8)       // 127.0.0.0/8
        || within(0x0A000000, 8)       // 10.0.0.0/8
        || within(0xAC100000, 12)      // 172.16.0.0/12
        || within(0xC0A80000, 16)      // 192.168.0.0/16
        || within(0xA9FE0000, 16);     // 169.254.0.0/16
}

}  // namespace velmora
