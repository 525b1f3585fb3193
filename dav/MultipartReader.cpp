#include "dav/MultipartReader.h"

#include <algorithm>
#include <cstring>
#include <string.h>  // memmem

namespace velmora {

MultipartReader::MultipartReader(std::string_view boundary, Source source)
    : m_source(std::move(source))
    , m_delimiter("\r\n--" + std::string(boundary.substr(0, kMaxBoundaryBytes)))
    , m_buffer(kBufferBytes)
{
    // The body's first delimiter has no CR LF before it; this one stands in, so every
    // delimiter is found by the same search.
    m_buffer[0] = '\r';
    m_buffer[1] = '\n';
    m_end = 2;
}

MultipartReader::Next MultipartReader::nextPart(std::string& head)
{
    head.clear();
    if (m_position == Position::Finished)
        return Next::End;
    if (m_position != Position::AfterDelimiter) {
        const Content skipped = scanToDelimiter([](const char*, std::size_t) { return true; });
        if (skipped != Content::Ended)
            return m_sourceFailed ? Next::Failed : Next::Malformed;
    }

    if (!ensure(2))
        return m_sourceFailed ? Next::Failed : Next::Malformed;
    if (at(0)[0] == '-' && at(0)[1] == '-') {
        m_begin += 2;
        m_position = Position::Finished;
        return Next::End;
    }
    // Transport padding: blanks between the boundary and the end of its line.
    for (;;) {
        if (!ensure(1))
            return m_sourceFailed ? Next::Failed : Next::Malformed;
        if (*at(0) != ' ' && *at(0) != '\t')
            break;
        ++m_begin;
    }

    // The head runs from the CR LF that ends the delimiter line to the blank line; with no
    // header lines at all the two CR LFs follow each other.
    static constexpr std::string_view kHeadEnd = "\r\n\r\n";
    for (;;) {
        const void* found = ::memmem(at(0), unread(), kHeadEnd.data(), kHeadEnd.size());
        if (found != nullptr) {
            const auto offset = static_cast<std::size_t>(static_cast<const char*>(found) - at(0));
            if (std::memcmp(at(0), "\r\n", 2) != 0)
                return Next::Malformed;
            head.assign(at(2), offset);
            m_begin += offset + kHeadEnd.size();
            m_position = Position::InContent;
            return Next::Part;
        }
        if (unread() >= 2 && std::memcmp(at(0), "\r\n", 2) != 0)
            return Next::Malformed;
        if (unread() > kMaxHeadBytes)
            return Next::Malformed;
        if (!refill())
            return m_sourceFailed ? Next::Failed : Next::Malformed;
    }
}

MultipartReader::Content MultipartReader::readContent(const Sink& sink)
{
    if (m_position != Position::InContent)
        return Content::Ended;
    return scanToDelimiter(sink);
}

bool MultipartReader::skipEpilogue()
{
    for (;;) {
        m_begin = m_end;
        if (!refill())
            return !m_sourceFailed;
    }
}

MultipartReader::Content MultipartReader::scanToDelimiter(const Sink& sink)
{
    for (;;) {
        const char* data = at(0);
        const std::size_t count = unread();
        const void* found = ::memmem(data, count, m_delimiter.data(), m_delimiter.size());
        if (found != nullptr) {
            const auto offset = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            if (offset > 0 && !sink(data, offset)) {
                m_begin += offset;
                return Content::Stopped;
            }
            m_begin += offset + m_delimiter.size();
            m_position = Position::AfterDelimiter;
            return Content::Ended;
        }
        // The last bytes could be the start of a delimiter that the next read completes;
        // they stay for the next search.
        const std::size_t keep = std::min(count, m_delimiter.size() - 1);
        const std::size_t pass = count - keep;
        if (pass > 0) {
            m_begin += pass;
            if (!sink(data, pass))
                return Content::Stopped;
        }
        if (!refill())
            return Content::Failed;
    }
}

bool MultipartReader::ensure(std::size_t count)
{
    while (unread() < count) {
        if (!refill())
            return false;
    }
    return true;
}

bool MultipartReader::refill()
{
    if (m_sourceEnded || m_sourceFailed)
        return false;
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, unread());
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_end == m_buffer.size())
        return false;
    const std::int64_t got = m_source(m_buffer.data() + m_end, m_buffer.size() - m_end);
    if (got < 0) {
        m_sourceFailed = true;
        return false;
    }
    if (got == 0) {
        m_sourceEnded = true;
        return false;
    }
    m_end += static_cast<std::size_t>(got);
    return true;
}

}  // namespace velmora
