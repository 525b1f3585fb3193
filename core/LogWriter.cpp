#include "core/LogWriter.h"

#include "core/Text.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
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
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    std::string line = stamp;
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
    std::u16string units = text::utf8ToUtf16(message);
    if (units.size() > kMaxMessageChars) {
        std::size_t keep = kMaxMessageChars;
        if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) {
            --keep;  // the character would not fit whole
        }
        units.resize(keep);
    }
    for (char16_t& unit : units) {
        if (unit == u'\r' || unit == u'\n') {
            unit = u' ';
        }
    }
    return text::utf16ToUtf8(units);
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
