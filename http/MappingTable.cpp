/*
 * Keeps the mapping list behind one mutex: each method holds it for the whole call and returns
 * copies, so no caller keeps a reference into the vector.
 */
#include "http/MappingTable.h"

#include <algorithm>

namespace velmora {

std::optional<DirectoryItem> MappingTable::addMapping(const std::string& name, int pubattr,
                                                      const std::string& displayname, const std::string& folder)
{
    std::lock_guard lock(m_mutex);
    // The name check and the push_back share one lock, so two callers adding the same name cannot
    // both succeed.
    const auto taken = std::any_of(m_items.begin(), m_items.end(), [&](const auto& item) { return item.name == name; });
    if (taken)
        return std::nullopt;
    m_items.push_back(DirectoryItem{name, pubattr, displayname, folder, 1});
    return m_items.back();
}

std::optional<DirectoryItem> MappingTable::find(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_items) {
        if (item.name == name)
            return item;
    }
    return std::nullopt;
}

bool MappingTable::remove(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_items.begin(), m_items.end(), [&](const auto& item) { return item.name == name; });
    if (found == m_items.end())
        return false;
    // Names are unique, so erasing the first match removes the only one.
    m_items.erase(found);
    return true;
}

std::vector<DirectoryItem> MappingTable::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

}  // namespace velmora
