/*
 * Stands in for a response's stream while it exists. It forwards only the bytes up to and
 * including the blank line that ends the head, and reports every later write and file send as
 * fully done, so the sender carries on without error.
 */
#include "http/HeadOnlyStream.h"

#include "http/HttpResponse.h"

namespace velmora {

HeadOnlyStream::HeadOnlyStream(HttpResponse& response)
    : m_response(response)
    , m_target(response.stream)
{
    m_response.stream = this;
}

HeadOnlyStream::~HeadOnlyStream()
{
    m_response.stream = m_target;
}

ssize_t HeadOnlyStream::write(const void* data, std::size_t count)
{
    static constexpr std::string_view kHeadEnd = "\r\n\r\n";
    const auto* bytes = static_cast<const char*>(data);
    std::size_t headBytes = 0;
    while (m_matched < 4 && headBytes < count) {
        const char byte = bytes[headBytes++];
        // A stray '\r' restarts the match at one, so "\r\r\n\r\n" still ends the head.
        m_matched = byte == kHeadEnd[m_matched] ? m_matched + 1 : (byte == '\r' ? 1 : 0);
    }
    if (headBytes > 0 && m_target->write(bytes, headBytes) != static_cast<ssize_t>(headBytes))
        return -1;
    return static_cast<ssize_t>(count);
}

std::int64_t HeadOnlyStream::sendFile(int, std::int64_t, std::int64_t count)
{
    return count;
}

void HeadOnlyStream::holdOutput(bool hold)
{
    m_target->holdOutput(hold);
}

}  // namespace velmora
