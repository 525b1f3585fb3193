/*
 * Turns a request target into node, mapping name and rest, maps the mapping onto a local folder
 * and checks that the result stays inside it. parsePath works on the text alone and refuses any
 * ".." segment. resolvePath consults the mapping table, or for "/_file/" paths uses the path
 * directly. parseForSite reparses public-site targets under "public_html".
 */
#include "http/PathTarget.h"

#include "http/MappingTable.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace velmora {

namespace {

// Splits on both "/" and "\", so "a\..\b" is caught as well as "a/../b"; "..." or "a..b" is not a
// parent segment.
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

    // The first segment names the node: "/n" and "/n/" are both the node's root.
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
    // Drive paths keep no mapping name or rest; resolvePath reads them from path.
    if (parsed.path.rfind("/_file/", 0) == 0) {
        parsed.isDrivePath = true;
        return ParseResult::Parsed;
    }
    auto mappingEnd = parsed.path.find('/', 1);
    // A bare mapping "/n/m" becomes path "/m/" with rest "/", a folder; "/n/m/a.txt" gives mapping
    // "m" and rest "/a.txt", not a folder.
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
        // "/_file/" alone, "/_file/X" with no slash after the segment, and "/_file//..." with an
        // empty first segment are all forbidden.
        if (parsed.path.size() <= kPrefix || segmentEnd == std::string::npos || segmentEnd == kPrefix)
            return ResolveResult::Forbidden;
        // Keeps the "/" before the segment: "/_file/home/a" maps to local "/home/a".
        parsed.localPath = parsed.path.substr(kPrefix - 1);
        parsed.isFolder = parsed.localPath.back() == '/';
        return ResolveResult::Mapped;
    }
    if (isWebApiEndpoint(parsed.mappingName))
        return ResolveResult::Unmapped;

    // Runs under the table's lock and builds localPath in place without copying the entry; an
    // entry with an empty folder counts as missing.
    const bool found = table.withItem(parsed.mappingName, false, [&parsed](const DirectoryItem& item) {
        if (item.folder.empty())
            return false;
        parsed.pubattr = item.pubattr;
        std::string_view base = item.folder;
        // Trailing slashes go, except a lone "/": folder "/data/" with rest "/a.txt" gives
        // "/data/a.txt", while folder "/" gives "//a.txt", which isInsideFolder still reads as
        // "/a.txt".
        while (base.size() > 1 && base.back() == '/')
            base.remove_suffix(1);
        const std::string_view rest = parsed.rest.empty() ? std::string_view("/") : std::string_view(parsed.rest);
        parsed.localPath.reserve(base.size() + rest.size());
        parsed.localPath.assign(base);
        parsed.localPath += rest;
        return isInsideFolder(base, parsed.localPath);
    });
    if (!found) {
        // A refused target leaves no half-built local path behind.
        parsed.localPath.clear();
        return ResolveResult::Forbidden;
    }
    return ResolveResult::Mapped;
}

namespace {

// The segments of path after lexical normalisation: empty and "." segments dropped, ".."
// taking away the segment before it ("/.." stays "/"; a relative path keeps the ".." it
// cannot take away). Works on views of path, so deciding costs no allocation per segment.
struct NormalPath {
    bool absolute = false;
    std::vector<std::string_view> segments;
};

NormalPath normalized(std::string_view path)
{
    NormalPath normal;
    normal.absolute = path.starts_with('/');
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "..") {
            // For "/a/../../b" the first ".." takes "a" and the second finds nothing and is
            // dropped, leaving ["b"]; "../../a" keeps both, since one ".." cannot take away
            // another.
            if (!normal.segments.empty() && normal.segments.back() != "..")
                normal.segments.pop_back();
            else if (!normal.absolute)
                normal.segments.push_back(segment);
        } else if (!segment.empty() && segment != ".") {
            normal.segments.push_back(segment);
        }
        start = end + 1;
    }
    return normal;
}

bool hasClimbingSegment(std::string_view path)
{
    // Only a ".." that is a whole segment counts, so "a..b" and "..x" do not. Searching from at +
    // 1 also finds the pair inside "...", which still fails the checks.
    for (auto at = path.find(".."); at != std::string_view::npos; at = path.find("..", at + 1)) {
        if ((at == 0 || path[at - 1] == '/') && (at + 2 == path.size() || path[at + 2] == '/'))
            return true;
    }
    return false;
}

// The segments of a path without "..", one at a time: empty and "." segments are passed
// over, which is all the normalisation such a path needs.
class PlainSegments {
public:
    explicit PlainSegments(std::string_view path) : m_rest(path) {}

    // The next segment, or empty at the end.
    std::string_view next()
    {
        while (!m_rest.empty()) {
            const auto end = std::min(m_rest.find('/'), m_rest.size());
            const std::string_view segment = m_rest.substr(0, end);
            m_rest.remove_prefix(std::min(end + 1, m_rest.size()));
            if (!segment.empty() && segment != ".")
                return segment;
        }
        return {};
    }

private:
    std::string_view m_rest;
};

}  // namespace

std::string withoutTrailingSlashes(std::string localPath)
{
    while (localPath.size() > 1 && localPath.back() == '/')
        localPath.pop_back();
    return localPath;
}

bool isInsideFolder(std::string_view folder, std::string_view path)
{
    // Decided on the text alone, as often as every request needs it: path lies inside
    // folder when folder's segments begin path's and nothing after them climbs back out.
    if (folder.starts_with('/') != path.starts_with('/'))
        return false;
    if (!hasClimbingSegment(folder) && !hasClimbingSegment(path)) {
        // Nothing climbs: the segments compare one by one, without keeping them.
        PlainSegments base(folder);
        PlainSegments candidate(path);
        // folder's segments must match path's first ones in turn. Folder "/data" accepts
        // "//data/x" but not "/database", and root "/", with no segments, accepts every absolute
        // path. A path shorter than folder runs out and returns empty, which never equals a
        // segment.
        for (std::string_view segment = base.next(); !segment.empty(); segment = base.next()) {
            if (candidate.next() != segment)
                return false;
        }
        return true;
    }
    // For "/data" and "/data/../etc" the candidate normalises to ["etc"], which does not begin
    // with ["data"], so it is outside.
    const NormalPath base = normalized(folder);
    const NormalPath candidate = normalized(path);
    if (candidate.segments.size() < base.segments.size())
        return false;
    if (!std::equal(base.segments.begin(), base.segments.end(), candidate.segments.begin()))
        return false;
    // ".." survives only at the front of a relative path, so this refuses such a path against a
    // folder with no segments, as "../x" against ".".
    return std::find(candidate.segments.begin() + static_cast<std::ptrdiff_t>(base.segments.size()),
                     candidate.segments.end(), std::string_view("..")) == candidate.segments.end();
}

namespace {

// The target from the "/" after its node segment, as it was given ("" for "/node").
std::string afterNode(const PathTarget& parsed)
{
    const auto nodeEnd = parsed.givenPath.find('/', 1);
    return nodeEnd == std::string::npos ? std::string() : parsed.givenPath.substr(nodeEnd);
}

bool staysOnPublicSite(const PathTarget& parsed)
{
    // Only these keep their own path on the public site; a drive path there is rewritten.
    return !parsed.isDrivePath
           && (parsed.mappingName == ".auth" || parsed.mappingName == "public_html"
               || isWebApiEndpoint(parsed.mappingName));
}

}  // namespace

ParseResult parseForSite(const std::string& target, bool publicSite, PathTarget& parsed)
{
    if (parsePath(target, parsed) == ParseResult::Refused)
        return ParseResult::Refused;
    if (!publicSite || staysOnPublicSite(parsed))
        return ParseResult::Parsed;
    const std::string rest = afterNode(parsed);
    // Reparses under the node's public_html: "/n/photos/a.jpg" becomes
    // "/n/public_html/photos/a.jpg" and "/n" becomes "/n/public_html/". afterNode reads givenPath,
    // so an absolute URL's host is not carried over.
    return parsePath("/" + parsed.node + "/public_html" + (rest.empty() ? std::string("/") : rest), parsed);
}

std::string rewriteForPublicSite(const std::string& target)
{
    PathTarget parsed;
    return parseForSite(target, true, parsed) == ParseResult::Parsed ? parsed.givenPath : target;
}

}  // namespace velmora
