#include "http/UpnpAccessWindow.h"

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

}  // namespace velmora
