/*
 * Keeps the plug-in folder under one mutex and maps each plug-in name to "<folder>/<name>.ini",
 * reading and writing keys of its "Plugin" section; both refuse while the folder is empty.
 */
#include "plugins/PluginSettings.h"

#include "core/IniFile.h"

namespace velmora {

namespace {
constexpr std::string_view kSection = "Plugin";
}

PluginSettings& PluginSettings::instance()
{
    static PluginSettings settings;
    return settings;
}

void PluginSettings::setFolder(std::string folder)
{
    std::lock_guard lock(m_mutex);
    m_folder = std::move(folder);
}

std::string PluginSettings::folder() const
{
    std::lock_guard lock(m_mutex);
    return m_folder;
}

bool PluginSettings::isValidPluginName(std::string_view name)
{
    // The four-character view includes NUL, which a plain literal would end at. Rejecting ".",
    // "/", "\" and NUL keeps the file inside the folder, so "../x" and even "a.b" are refused.
    return !name.empty() && name.find_first_of(std::string_view("./\\\0", 4)) == std::string_view::npos;
}

std::string PluginSettings::fileFor(std::string_view plugin) const
{
    return m_folder + "/" + std::string(plugin) + ".ini";
}

std::optional<std::string> PluginSettings::read(std::string_view plugin, std::string_view key) const
{
    if (!isValidPluginName(plugin))
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    if (m_folder.empty())
        return std::nullopt;
    return IniFile::readValue(fileFor(plugin), kSection, key);
}

bool PluginSettings::write(std::string_view plugin, std::string_view key, std::string_view value)
{
    if (!isValidPluginName(plugin))
        return false;
    std::lock_guard lock(m_mutex);
    if (m_folder.empty())
        return false;
    return IniFile::writeValue(fileFor(plugin), kSection, key, value);
}

}  // namespace velmora
