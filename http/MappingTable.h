#pragma once

#include "http/DirectoryItem.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Mapping name -> folder, unique exact names. Shared by every connection of a run, so
// every access takes the table's own lock and hands out copies.
class MappingTable {
public:
    // Inserts a new active entry; std::nullopt ("none") when the name is taken.
    std::optional<DirectoryItem> addMapping(const std::string& name, int pubattr, const std::string& displayname,
                                            const std::string& folder);
    std::optional<DirectoryItem> find(const std::string& name) const;
    // Calls use(item) with the entry named name, under the table's lock, and returns its
    // result; fallback when there is no such entry. For lookups made on every request,
    // which need one field of the entry and no copy of it. use must not call the table.
    template <typename Use, typename Result>
    Result withItem(std::string_view name, Result fallback, Use&& use) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& item : m_items) {
            if (item.name == name)
                return use(item);
        }
        return fallback;
    }
    bool remove(const std::string& name);
    // Every entry in insertion order.
    std::vector<DirectoryItem> entries() const;

private:
    mutable std::mutex m_mutex;
    std::vector<DirectoryItem> m_items;
};

}  // namespace velmora
