#include "dav/ResourceUrl.h"

#include "http/PercentDecoding.h"

namespace velmora {

std::optional<std::string> ResourceUrl::decodedPath(std::string_view raw)
{
    std::string_view path = raw;
    if (!path.starts_with('/')) {
        // "scheme://authority/path": the path starts at the first "/" after the authority.
        const std::size_t scheme = path.find("://");
        if (scheme == std::string_view::npos)
            return std::nullopt;
        const std::size_t slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    } else if (path.starts_with("//")) {
        return std::nullopt;
    }
    // "?" and "#" stand for themselves only when encoded.
    path = path.substr(0, path.find_first_of("?#"));
    return decodePathPart(path);
}

}  // namespace velmora
