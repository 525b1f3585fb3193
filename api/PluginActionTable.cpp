/*
 * Keeps the plug-in action registry in a map guarded by one mutex, and every method holds it for
 * its whole body.
 */
#include "api/PluginActionTable.h"

namespace velmora {

void PluginActionTable::add(const std::string& key, PluginActionEntry entry)
{
    std::lock_guard lock(m_mutex);
    m_entries.insert_or_assign(key, std::move(entry));
}

bool PluginActionTable::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    // True only when the key was present.
    return m_entries.erase(key) != 0;
}

void PluginActionTable::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::optional<PluginActionEntry> PluginActionTable::find(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return std::nullopt;
    // The entry is copied while the lock is still held.
    return found->second;
}

}  // namespace velmora
