/*
 * Holds a connection's received bytes in an area taken on first read: fill and fillNow append
 * behind the held count, consume shifts the rest to the front, and release drops the area once it
 * is empty.
 */
#include "http/ReceiveBuffer.h"

#include "http/TAsyncSocket.h"

#include <cstring>

namespace velmora {

std::int64_t ReceiveBuffer::fill()
{
    // With kReadLimit bytes already held, no recv is made and 0 comes back.
    if (m_count >= kReadLimit)
        return 0;
    const ssize_t got = m_socket.recv(area() + m_count, kReadLimit - m_count);
    if (got > 0)
        m_count += static_cast<std::size_t>(got);
    return got;
}

std::int64_t ReceiveBuffer::fillNow()
{
    if (m_count >= kReadLimit)
        return 0;
    const ssize_t got = m_socket.recvNow(area() + m_count, kReadLimit - m_count);
    if (got > 0)
        m_count += static_cast<std::size_t>(got);
    return got;
}

void ReceiveBuffer::consume(std::size_t n)
{
    if (n >= m_count) {
        clear();
        return;
    }
    std::memmove(m_data.get(), m_data.get() + n, m_count - n);
    m_count -= n;
}

void ReceiveBuffer::clear()
{
    m_count = 0;
}

void ReceiveBuffer::release()
{
    if (m_count == 0)
        m_data.reset();
}

char* ReceiveBuffer::area()
{
    if (!m_data)
        m_data.reset(new char[kCapacity]);
    return m_data.get();
}

}  // namespace velmora
