/*
 * Reduces client-sent names to a single path component and finds the folder an upload works in.
 * Both functions work on the string alone, apart from the desktop-metadata check.
 */
#include "dav/UploadNames.h"

#include "http/MetadataNames.h"

#include <algorithm>

namespace velmora {

std::string leafName(std::string_view name)
{
    const std::size_t separator = name.find_last_of("/\\");
    const std::string_view leaf = separator == std::string_view::npos ? name : name.substr(separator + 1);
    // Desktop-metadata names are never stored, and the property store keeps its own files
    // under such names.
    if (leaf.empty() || leaf == "." || leaf == ".." || isDesktopMetadataName(leaf))
        return {};
    const bool hasControl = std::any_of(leaf.begin(), leaf.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    return hasControl ? std::string() : std::string(leaf);
}

std::string uploadFolderOf(const std::string& localPath)
{
    // For example, "/srv/up/" gives "/srv/up", "/a" gives "/", and a path without any "/" gives an
    // empty string.
    const std::size_t slash = localPath.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return localPath.substr(0, slash);
}

}  // namespace velmora
