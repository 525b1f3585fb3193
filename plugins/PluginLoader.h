#pragma once

#include <string>
#include <vector>

namespace velmora {

class PluginActionTable;

// Loads the plug-ins of a server run: every "*.so" directly in the plug-in folder that
// authed_plugin.db lists with the SHA-256 of its current bytes. Each is loaded, its
// VNodePluginRegister is called, and the actions it registered go into the run's table.
// A library that is not listed, has changed, cannot be loaded, lacks the entry point,
// refuses to start or registers nothing usable is skipped with a line in the application
// log; it never stops the run.
class PluginLoader final {
public:
    // The largest library read; anything bigger is not a plug-in.
    static constexpr std::size_t kMaxLibraryBytes = 256u * 1024 * 1024;

    explicit PluginLoader(std::string folder);

    // Fills table and makes folder the plug-in folder of the exported functions. Yields the
    // file names of the libraries loaded.
    std::vector<std::string> load(PluginActionTable& table) const;

private:
    std::string m_folder;
};

// Makes every server run of this process load the plug-ins of folder as it starts.
void installPluginLoader(const std::string& folder);

}  // namespace velmora
