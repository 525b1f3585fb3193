#pragma once

#include <string>

namespace velmora {

// One loaded plug-in library; unloaded when the last holder lets go. The server's action
// table and every action still running hold it, so a plug-in's code stays mapped while
// any of its handlers may run.
class PluginLibrary final {
public:
    // Loads the exact bytes given (already checked against the trust list) from an
    // anonymous in-memory file, so the code that runs is the code that was checked even
    // if the file on disk is replaced meanwhile. name is the library's file name, for the
    // log. On failure the object holds nothing and error() says why.
    PluginLibrary(const std::string& name, const std::string& bytes);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }
    const std::string& name() const { return m_name; }

    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;

private:
    std::string m_name;
    void* m_handle = nullptr;
    std::string m_error;
};

}  // namespace velmora
