#pragma once

#include "http/DirectoryItem.h"

#include <mutex>
#include <optional>
#include <string>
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
    bool remove(const std::string& name);
    // Every entry in insertion order.
    std::vector<DirectoryItem> entries() const;

private:
    mutable std::mutex m_mutex;
    std::vector<DirectoryItem> m_items;
};

}  // namespace velmora
