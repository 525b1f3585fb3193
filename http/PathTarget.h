#pragma once

#include <string>
#include <string_view>

namespace velmora {

class MappingTable;

// A request target split into node, mapping name and rest, with the local path it maps to.
struct PathTarget {
    int pubattr = 0;
    bool isRoot = false;
    bool isFolder = false;
    bool isDrivePath = false;
    std::string node;
    std::string mappingName;
    std::string rest;       // from the "/" after the mapping name
    std::string localPath;  // empty when the target is not mapped to the disk
    std::string path;       // from the "/" after the node segment
    std::string givenPath;  // the whole target as parsed
};

// The web API's own endpoints, "do" and "@action", take the place of a mapping name and
// name nothing on the disk; no folder may be mapped under such a name.
bool isWebApiEndpoint(std::string_view mappingName);

enum class ParseResult { Parsed, Refused };

// Splits a target ("/node/mapping/rest", or an absolute URL carrying one). Refused when it
// cannot be parsed or when any segment, split at "/" or "\", is "..": such a target could
// only be meant to leave the folder it names.
ParseResult parsePath(const std::string& target, PathTarget& parsed);

enum class ResolveResult {
    Mapped,     // localPath names a file or folder inside its mapped folder
    Unmapped,   // nothing to map: the web API endpoints "do" and "@action"
    Forbidden,  // mapping name unknown, folder empty, or a drive path without a drive
};

// Fills localPath and pubattr from table. Drive access "/_file/X/rest" maps to the absolute
// path "/X/rest".
ResolveResult resolvePath(const MappingTable& table, PathTarget& parsed);

// localPath without its trailing slashes ("/" stays "/"): the one name of a file or folder,
// whether the target spelled it as a folder or not.
std::string withoutTrailingSlashes(std::string localPath);

// True when path, taken lexically, stays inside folder (or is folder itself).
bool isInsideFolder(std::string_view folder, std::string_view path);

// The public web site sees only the public folder: a target whose first segment after the
// node is neither ".auth" (the web interface) nor "public_html" nor a web API endpoint
// names a file of the public folder, so "/node/a.html" is "/node/public_html/a.html".
// Segments are compared whole: a public folder "oauth/" is no ".auth". Returns the path of
// the target as parseForSite reads it on the public site; an unparsable target comes back
// unchanged.
std::string rewriteForPublicSite(const std::string& target);

// The one way a request target becomes a PathTarget: parsePath, after the public-site
// rewrite when publicSite is set.
ParseResult parseForSite(const std::string& target, bool publicSite, PathTarget& parsed);

}  // namespace velmora
