#include "http/PathTarget.h"

#include "http/MappingTable.h"

#include <filesystem>

namespace velmora {

namespace {

bool hasParentSegment(const std::string& target)
{
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = target.size();
        if (target.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool isWebApiEndpoint(std::string_view mappingName)
{
    return mappingName == "do" || mappingName.starts_with('@');
}

ParseResult parsePath(const std::string& target, PathTarget& parsed)
{
    parsed = PathTarget{};
    std::string text = target;
    if (text.empty() || text.front() != '/') {
        if (text.find("http") == std::string::npos)
            return ParseResult::Refused;
        const auto slashes = text.find("//");
        const auto pathStart = slashes == std::string::npos ? std::string::npos : text.find('/', slashes + 2);
        if (pathStart == std::string::npos)
            return ParseResult::Refused;
        text = text.substr(pathStart);
    }
    if (hasParentSegment(text))
        return ParseResult::Refused;
    parsed.givenPath = text;

    const auto nodeEnd = text.find('/', 1);
    if (nodeEnd == std::string::npos) {
        parsed.node = text.substr(1);
        parsed.path = "/";
        parsed.mappingName = "/";
        parsed.isRoot = true;
        parsed.isFolder = true;
        return ParseResult::Parsed;
    }
    parsed.node = text.substr(1, nodeEnd - 1);
    parsed.path = text.substr(nodeEnd);

    if (parsed.path == "/") {
        parsed.isRoot = true;
        parsed.isFolder = true;
        parsed.mappingName = "/";
        return ParseResult::Parsed;
    }
    if (parsed.path.rfind("/_file/", 0) == 0) {
        parsed.isDrivePath = true;
        return ParseResult::Parsed;
    }
    auto mappingEnd = parsed.path.find('/', 1);
    if (mappingEnd == std::string::npos) {
        parsed.path += '/';
        mappingEnd = parsed.path.size() - 1;
    }
    parsed.mappingName = parsed.path.substr(1, mappingEnd - 1);
    parsed.rest = parsed.path.substr(mappingEnd);
    parsed.isFolder = parsed.rest.back() == '/';
    return ParseResult::Parsed;
}

ResolveResult resolvePath(const MappingTable& table, PathTarget& parsed)
{
    if (parsed.isDrivePath) {
        // "/_file/X/rest": the first segment is the first component under "/".
        static constexpr std::size_t kPrefix = 7;  // "/_file/"
        const auto segmentEnd = parsed.path.find('/', kPrefix);
        if (parsed.path.size() <= kPrefix || segmentEnd == std::string::npos || segmentEnd == kPrefix)
            return ResolveResult::Forbidden;
        parsed.localPath = parsed.path.substr(kPrefix - 1);
        parsed.isFolder = parsed.localPath.back() == '/';
        return ResolveResult::Mapped;
    }
    if (isWebApiEndpoint(parsed.mappingName))
        return ResolveResult::Unmapped;

    const auto item = table.find(parsed.mappingName);
    if (!item || item->folder.empty())
        return ResolveResult::Forbidden;
    parsed.pubattr = item->pubattr;
    std::string base = item->folder;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    parsed.localPath = base + (parsed.rest.empty() ? std::string("/") : parsed.rest);
    if (!isInsideFolder(base, parsed.localPath)) {
        parsed.localPath.clear();
        return ResolveResult::Forbidden;
    }
    return ResolveResult::Mapped;
}

bool isInsideFolder(const std::string& folder, const std::string& path)
{
    const auto base = std::filesystem::path(folder).lexically_normal();
    const auto candidate = std::filesystem::path(path).lexically_normal();
    const auto relative = candidate.lexically_relative(base);
    if (relative.empty())
        return false;
    const auto first = *relative.begin();
    return first != ".." && !relative.is_absolute();
}

std::string rewriteForPublicSite(const std::string& target)
{
    if (target.find("auth/") != std::string::npos || target.find("public_html/") != std::string::npos)
        return target;
    const auto slash = target.empty() ? std::string::npos : target.find('/', 1);
    if (slash == std::string::npos)
        return target + "/public_html/";
    return target.substr(0, slash + 1) + "public_html/" + target.substr(slash + 1);
}

}  // namespace velmora
