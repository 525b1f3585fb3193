#pragma once

#include "dav/DeadProperty.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velmora {

class PropertyBackend;

// The dead properties of every file and folder the server publishes, kept with the files:
// as extended attributes where the file system has them, in a hidden sidecar file per
// folder elsewhere (see XattrProperties and SidecarProperties). The handlers tell the
// store what they did to a resource so that its properties follow: a copy gets the
// source's, a renamed resource keeps its own, a removed one loses them.
//
// Paths are local paths of a file or folder, with or without a trailing "/".
//
// Lock order: m_mutex, then m_devicesMutex; nothing else is taken under them. m_mutex
// serialises the store's writers; readers take no lock,
// since every write replaces what a reader sees in one step.
class DeadPropertyStore {
public:
    enum class Mode {
        Automatic,    // extended attributes where the file system has them
        SidecarOnly,  // the sidecar everywhere (for tests of file systems without them)
    };

    // Limits that keep a hostile client from filling the disk through properties.
    static constexpr std::size_t kMaxValueBytes = 64 * 1024;
    static constexpr std::size_t kMaxPropertiesPerResource = 256;

    // The store of the process.
    static DeadPropertyStore& instance();

    void setMode(Mode mode);

    // The properties of path in name order (namespace, then local name). A listing that
    // has already looked at the entry passes the device it lies on, which spares a look at
    // the file system's abilities for every entry.
    std::vector<DeadProperty> list(const std::string& path, std::optional<std::uint64_t> device = std::nullopt);

    // Whether any member of folder may have properties; false means a listing of folder
    // need not ask for each member.
    bool membersMayHaveProperties(const std::string& folder, std::optional<std::uint64_t> device = std::nullopt);

    // One change of a PROPPATCH: set when value is present (the property element's XML),
    // remove when not.
    struct Change {
        PropertyName name;
        std::optional<std::string> xml;
    };
    // Applies every change in order, or none of them. On failure the result names the
    // error, and failedChange the change it belongs to (or npos when it belongs to none in
    // particular, as when the store itself cannot be written).
    struct ApplyResult {
        std::error_code error;
        std::size_t failedChange = static_cast<std::size_t>(-1);
    };
    ApplyResult apply(const std::string& path, const std::vector<Change>& changes);

    // destination (just created by a copy) gets the properties of source, and only those.
    std::error_code copy(const std::string& source, const std::string& destination);
    // source was renamed to destination.
    void moved(const std::string& source, const std::string& destination);
    // path was removed.
    void removed(const std::string& path);
    // path was just created: nothing kept under its name before may show.
    void created(const std::string& path);
    // replacement is about to be renamed over path (a finished upload): it takes over
    // path's properties.
    void replacing(const std::string& path, const std::string& replacement);

private:
    PropertyBackend& backendFor(const std::string& path, std::optional<std::uint64_t> device = std::nullopt);

    std::mutex m_mutex;  // guards the writes of both backends
    std::atomic<Mode> m_mode = Mode::Automatic;
    std::mutex m_devicesMutex;  // guards m_xattrDevices; taken after m_mutex, never before
    std::map<std::uint64_t, bool> m_xattrDevices;  // device -> keeps user attributes
};

}  // namespace velmora
