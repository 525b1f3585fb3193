#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The plug-in folder of the running server and the plug-ins' own settings files in it
// ("<folder>/<plug-in name>.ini", section "Plugin"). Process-wide: the folder is set at
// every server start and read by plug-ins on any thread. The lock is a leaf; it also makes
// each read-modify-write of a settings file one step, so two threads writing different
// keys of one plug-in do not lose one of them.
class PluginSettings final {
public:
    static PluginSettings& instance();

    void setFolder(std::string folder);
    std::string folder() const;

    // A plug-in name names a file directly in the folder: not empty, and without "." or
    // "/", so no name reaches another folder or another kind of file.
    static bool isValidPluginName(std::string_view name);

    // The value under key; none for a refused name, a missing file or key.
    std::optional<std::string> read(std::string_view plugin, std::string_view key) const;
    // False when the name or key is refused or the file cannot be written.
    bool write(std::string_view plugin, std::string_view key, std::string_view value);

private:
    std::string fileFor(std::string_view plugin) const;

    mutable std::mutex m_mutex;
    std::string m_folder;
};

}  // namespace velmora
