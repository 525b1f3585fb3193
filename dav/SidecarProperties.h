#pragma once

#include "dav/PropertyBackend.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Dead properties where the file system keeps no extended attributes: one hidden file per
// folder, kFileName, holds the properties of the folder's files (under their names) and
// of the folder itself (under "."). A folder's own properties thus move, go and are copied
// with the folder's contents; a file's follow it through forget() and replace().
//
// The file's name is a desktop-metadata name, which the server never lists, serves or
// lets a client write; its lines are "member namespace name xml", each field with "%",
// blanks and line breaks written "%XX". It is rewritten whole into a temporary file that
// is renamed over it, so readers see the old or the new set, never a part. Writers are
// serialised by the caller.
class SidecarProperties final : public PropertyBackend {
public:
    static constexpr std::string_view kFileName = "._dav-properties";

    std::error_code read(const std::string& path, std::vector<DeadProperty>& properties) override;
    std::error_code replace(const std::string& path, const std::vector<DeadProperty>& properties) override;
    void forget(const std::string& path) override;
    bool travelsWithResource(const std::string& path) override;

    // Every member's properties in the sidecar of folder.
    using FolderProperties = std::map<std::string, std::vector<DeadProperty>>;
    static FolderProperties readFolder(const std::string& folder);

private:
    // The sidecar's folder and the member name path is kept under.
    static std::pair<std::string, std::string> locate(const std::string& path);
    static std::error_code writeFolder(const std::string& folder, const FolderProperties& members);
};

}  // namespace velmora
