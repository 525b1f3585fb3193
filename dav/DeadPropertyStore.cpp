#include "dav/DeadPropertyStore.h"

#include "dav/SidecarProperties.h"
#include "dav/XattrProperties.h"
#include "http/PathTarget.h"

#include <sys/stat.h>

#include <algorithm>

namespace velmora {

namespace {

// What a file-system probe can look at: the path itself when it exists, else its folder,
// with the device it lies on (as stat's st_dev), unknown when neither can be looked at.
struct ProbeSite {
    std::string path;
    std::optional<std::uint64_t> device;
};

ProbeSite probeSiteNear(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
        return {path, status.st_dev};
    const std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
    if (::stat(folder.c_str(), &status) == 0)
        return {std::move(folder), status.st_dev};
    return {std::move(folder), std::nullopt};
}

XattrProperties g_xattr;
SidecarProperties g_sidecar;

}  // namespace

DeadPropertyStore& DeadPropertyStore::instance()
{
    static DeadPropertyStore store;
    return store;
}

void DeadPropertyStore::setMode(Mode mode)
{
    m_mode = mode;
}

PropertyBackend& DeadPropertyStore::backendFor(const std::string& path, std::optional<std::uint64_t> device)
{
    if (m_mode == Mode::SidecarOnly)
        return g_sidecar;
    // Whether a file system keeps user attributes is asked once per device: writes and
    // copies of whole trees come here for every file.
    ProbeSite site;
    if (!device) {
        site = probeSiteNear(path);
        device = site.device;
    }
    if (device) {
        std::lock_guard guard(m_devicesMutex);
        if (const auto known = m_xattrDevices.find(*device); known != m_xattrDevices.end())
            return known->second ? static_cast<PropertyBackend&>(g_xattr) : g_sidecar;
    }
    if (site.path.empty())
        site = probeSiteNear(path);
    const bool supported = XattrProperties::supportedAt(site.path);
    if (device) {
        std::lock_guard guard(m_devicesMutex);
        m_xattrDevices[*device] = supported;
    }
    return supported ? static_cast<PropertyBackend&>(g_xattr) : g_sidecar;
}

std::vector<DeadProperty> DeadPropertyStore::list(const std::string& path, std::optional<std::uint64_t> device)
{
    const std::string resource = withoutTrailingSlashes(path);
    std::vector<DeadProperty> properties;
    if (backendFor(resource, device).read(resource, properties))
        properties.clear();
    // Extended attributes come back in the file system's order; answers should not vary.
    std::sort(properties.begin(), properties.end(),
              [](const DeadProperty& a, const DeadProperty& b) { return a.key < b.key; });
    return properties;
}

bool DeadPropertyStore::membersMayHaveProperties(const std::string& folder, std::optional<std::uint64_t> device)
{
    const std::string resource = withoutTrailingSlashes(folder);
    // A sidecar folder keeps its own properties inside it, out of its parent's sight.
    return &backendFor(resource, device) != &g_xattr || XattrProperties::folderIsMarked(resource);
}

DeadPropertyStore::ApplyResult DeadPropertyStore::apply(const std::string& path, const std::vector<Change>& changes)
{
    const std::string resource = withoutTrailingSlashes(path);
    std::lock_guard guard(m_mutex);
    PropertyBackend& backend = backendFor(resource);
    std::vector<DeadProperty> properties;
    if (const std::error_code error = backend.read(resource, properties))
        return {error};
    for (std::size_t index = 0; index < changes.size(); ++index) {
        const Change& change = changes[index];
        const auto existing = std::find_if(properties.begin(), properties.end(),
                                           [&](const DeadProperty& property) { return property.key == change.name; });
        if (!change.xml) {
            if (existing != properties.end())
                properties.erase(existing);
            continue;
        }
        if (change.xml->size() > kMaxValueBytes ||
            (existing == properties.end() && properties.size() >= kMaxPropertiesPerResource))
            return {std::make_error_code(std::errc::argument_list_too_long), index};
        if (existing != properties.end())
            existing->xml = *change.xml;
        else
            properties.push_back({change.name, *change.xml});
    }
    return {backend.replace(resource, properties)};
}

std::error_code DeadPropertyStore::copy(const std::string& source, const std::string& destination)
{
    const std::string from = withoutTrailingSlashes(source);
    const std::string to = withoutTrailingSlashes(destination);
    std::vector<DeadProperty> properties;
    if (const std::error_code error = backendFor(from).read(from, properties))
        return error;
    std::lock_guard guard(m_mutex);
    PropertyBackend& target = backendFor(to);
    // A fresh copy has none of its own, unless something stale waits under its name.
    if (properties.empty() && target.travelsWithResource(to))
        return {};
    return target.replace(to, properties);
}

void DeadPropertyStore::moved(const std::string& source, const std::string& destination)
{
    const std::string from = withoutTrailingSlashes(source);
    const std::string to = withoutTrailingSlashes(destination);
    std::lock_guard guard(m_mutex);
    PropertyBackend& origin = backendFor(from);
    PropertyBackend& target = backendFor(to);
    if (&origin != &target) {
        // Across file systems the tree was copied with its properties; what the source
        // kept beside it goes.
        if (!origin.travelsWithResource(from))
            origin.forget(from);
        return;
    }
    std::vector<DeadProperty> properties;
    if (target.travelsWithResource(to)) {
        // The properties came along; the folder they came into must know.
        if (&target == &g_xattr && !target.read(to, properties) && !properties.empty())
            XattrProperties::markFolderOf(to);
        return;
    }
    if (!target.read(from, properties))
        (void)target.replace(to, properties);
    target.forget(from);
}

void DeadPropertyStore::removed(const std::string& path)
{
    const std::string resource = withoutTrailingSlashes(path);
    std::lock_guard guard(m_mutex);
    PropertyBackend& backend = backendFor(resource);
    if (!backend.travelsWithResource(resource))
        backend.forget(resource);
}

void DeadPropertyStore::created(const std::string& path)
{
    removed(path);
}

void DeadPropertyStore::replacing(const std::string& path, const std::string& replacement)
{
    const std::string resource = withoutTrailingSlashes(path);
    std::lock_guard guard(m_mutex);
    PropertyBackend& backend = backendFor(resource);
    // Properties kept by name already belong to the replacement once it takes the name.
    if (!backend.travelsWithResource(resource))
        return;
    std::vector<DeadProperty> properties;
    if (!backend.read(resource, properties) && !properties.empty())
        (void)backend.replace(replacement, properties);
}

}  // namespace velmora
