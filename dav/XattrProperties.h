#pragma once

#include "dav/PropertyBackend.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Dead properties as extended attributes in the "user." namespace of the file itself, one
// attribute per property: renames carry them, removal ends them. The attribute name
// encodes namespace and local name so that both come back exactly:
// "user.dav." + escaped namespace + "#" + escaped local name, where "%", "#" and every byte
// outside printable ASCII are written "%XX". The value is the property element's XML.
class XattrProperties final : public PropertyBackend {
public:
    static constexpr std::string_view kPrefix = "user.dav.";
    // Set on a folder once any of its members is given properties, so that a listing of a
    // folder without it need not look at every member. Never removed: it only means "may".
    static constexpr const char* kMembersMark = "user.dav-members";
    // The longest attribute name Linux accepts.
    static constexpr std::size_t kMaxNameBytes = 255;

    std::error_code read(const std::string& path, std::vector<DeadProperty>& properties) override;
    std::error_code replace(const std::string& path, const std::vector<DeadProperty>& properties) override;
    void forget(const std::string& path) override;
    bool travelsWithResource(const std::string&) override { return true; }

    // Whether the file system of path keeps user attributes.
    static bool supportedAt(const std::string& path);

    static void markFolderOf(const std::string& path);
    static bool folderIsMarked(const std::string& folder);

    static std::string attributeName(const PropertyName& name);
    static std::optional<PropertyName> propertyName(std::string_view attribute);
};

}  // namespace velmora
