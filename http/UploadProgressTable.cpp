/*
 * Keeps one percentage per key in an ordered map behind one mutex; upload code writes to it and
 * the polling page reads from it. Each read stamps m_lastRead, and a write that finds the table
 * unread for too long empties it first. m_lastRead starts at construction time.
 */
#include "http/UploadProgressTable.h"

#include <chrono>

namespace velmora {

UploadProgressTable::UploadProgressTable(Clock clock)
    : m_clock(std::move(clock))
    , m_lastRead(m_clock())
{
}

UploadProgressTable& UploadProgressTable::instance()
{
    // Built once on first use with the steady clock; C++ makes this initialisation thread-safe.
    static UploadProgressTable table;
    return table;
}

void UploadProgressTable::setUploadProgress(const std::string& key, int percent)
{
    const std::int64_t now = m_clock();
    std::lock_guard lock(m_mutex);
    // With a last read at 100, a record at 111 (idle 11 > 10) clears every key before storing this
    // one, while a record at 110 clears nothing.
    if (now - m_lastRead > kUnreadSeconds)
        m_percentages.clear();
    m_percentages[key] = percent;
}

int UploadProgressTable::getUploadProgress(const std::string& key)
{
    const std::int64_t now = m_clock();
    std::lock_guard lock(m_mutex);
    // Every read renews the stamp, even a read of an unknown key.
    m_lastRead = now;
    const auto found = m_percentages.find(key);
    if (found == m_percentages.end())
        return 100;
    const int percent = found->second;
    // Once a finished entry is erased, later polls of the key find nothing and also read 100.
    if (percent == 100)
        m_percentages.erase(found);
    return percent;
}

std::int64_t UploadProgressTable::steadySeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace velmora
