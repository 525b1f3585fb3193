#include "core/LogWriter.h"

#include "core/Text.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace velmora {

void LogWriter::open(std::string path)
{
    const std::lock_guard lock(m_mutex);
    m_path = std::move(path);
    m_open.store(!m_path.empty(), std::memory_order_release);
}

void LogWriter::close()
{
    const std::lock_guard lock(m_mutex);
    m_path.clear();
    m_open.store(false, std::memory_order_release);
}

std::string LogWriter::path() const
{
    const std::lock_guard lock(m_mutex);
    return m_path;
}

void LogWriter::writeLine(std::string_view tag, std::string_view message)
{
    const std::lock_guard lock(m_mutex);
    if (m_path.empty()) {
        return;
    }
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    // The stamp changes once a second; each thread keeps the text of the last second it
    // wrote, so a busy log does not convert and format the time for every line.
    thread_local std::time_t stampSecond = -1;
    thread_local char stamp[64];
    const std::time_t now = std::time(nullptr);
    if (now != stampSecond) {
        std::tm local{};
        ::localtime_r(&now, &local);
        std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        stampSecond = now;
    }

    std::string line;
    line.reserve(std::string_view(stamp).size() + tag.size() + message.size() + 2);
    line += stamp;
    if (!tag.empty()) {
        line.append(tag);
        line += ' ';
    }
    line.append(message);
    line += '\n';
    // One write per line: with O_APPEND the line lands whole at the end even if another
    // process appends too.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

std::string LogWriter::prepareMessage(std::string_view message)
{
    // Walks the UTF-8 text once, counting the UTF-16 units the cut is measured in: valid
    // sequences are copied as they are, so a plain ASCII line costs one step per byte.
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(std::min(message.size(), kMaxMessageChars * 3));
    std::size_t units = 0;
    std::size_t position = 0;
    while (position < message.size()) {
        if (static_cast<unsigned char>(message[position]) < 0x80) {
            // A run of ASCII goes over in one piece, line breaks turned into spaces.
            std::size_t end = position;
            while (end < message.size() && static_cast<unsigned char>(message[end]) < 0x80
                   && units + (end - position) < kMaxMessageChars)
                ++end;
            if (end == position)
                break;
            const std::size_t runAt = out.size();
            out.append(message, position, end - position);
            for (std::size_t index = runAt; index < out.size(); ++index) {
                if (out[index] == '\r' || out[index] == '\n')
                    out[index] = ' ';
            }
            units += end - position;
            position = end;
            continue;
        }
        const std::size_t start = position;
        const char32_t cp = text::decodeUtf8(message, position);
        // A character that needs a surrogate pair is left out whole when only one unit fits.
        const std::size_t width = cp >= 0x10000 ? 2 : 1;
        if (units + width > kMaxMessageChars)
            break;
        units += width;
        if (cp == 0xFFFD)
            out += kReplacement;
        else
            out.append(message, start, position - start);
    }
    return out;
}

std::string LogWriter::formatMessage(const char* format, std::va_list args)
{
    std::va_list measure;
    va_copy(measure, args);
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed <= 0) {
        return {};
    }
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return prepareMessage(std::string_view(buffer.data(), static_cast<std::size_t>(needed)));
}

}  // namespace velmora
