#pragma once

#include "api/Action.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// One action a plug-in registered.
struct PluginActionEntry {
    // Only an enabled entry is served; a disabled one is answered like an unknown action.
    bool enabled = false;
    // Creates the action that hands the request to the plug-in.
    ActionFactory factory;
};

// The actions plug-ins registered, by key "namespace.object". Filled by the plug-in host
// while the server runs and read by every connection thread, so every access takes the
// table's lock (a leaf lock: nothing else is taken while it is held, and no plug-in code
// runs under it).
class PluginActionTable {
public:
    // Registers the key, replacing an earlier entry under it.
    void add(const std::string& key, PluginActionEntry entry);
    bool remove(const std::string& key);
    void clear();

    // A copy of the entry, so the caller may use it after the table has changed.
    std::optional<PluginActionEntry> find(const std::string& key) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, PluginActionEntry> m_entries;
};

}  // namespace velmora
