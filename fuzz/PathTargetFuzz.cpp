// Arbitrary decoded request targets through the target parser and the mapping resolution.
// The property checked: a target that resolves to the disk through a mapping never names
// a path outside that mapping's folder, judged by a separate segment walk below rather
// than by the code under test. The first input byte may pick a prefix so that most runs
// reach the mapping table: 'M' puts "/node/MyStorage/" before the rest, 'N' "/node/";
// any other input is the whole target.
#include "http/MappingTable.h"
#include "http/PathTarget.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using velmora::MappingTable;
using velmora::PathTarget;

const MappingTable& mappings()
{
    static const MappingTable* const table = [] {
        auto* made = new MappingTable;
        made->addMapping("/", 0, "", "/srv/velmora/RootDir");
        made->addMapping("MyStorage", 0, "", "/srv/velmora/RootDir/MyStorage");
        made->addMapping("public_html", 1, "", "/srv/velmora/RootDir/public_html/");
        made->addMapping(".auth", 1, "", "/usr/share/velmoradesk/auth");
        made->addMapping("odd name", 0, "", "/srv/with space//and.dots/");
        made->addMapping("top", 0, "", "/");
        return made;
    }();
    return *table;
}

// The absolute path with "." and empty segments dropped and ".." applied, or false when
// ".." climbs above "/".
bool normalize(const std::string& path, std::vector<std::string>& segments)
{
    segments.clear();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            if (segments.empty())
                return false;
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    return true;
}

bool staysInside(const std::string& folder, const std::string& path)
{
    std::vector<std::string> base;
    std::vector<std::string> candidate;
    if (!normalize(folder, base) || !normalize(path, candidate) || candidate.size() < base.size())
        return false;
    for (std::size_t index = 0; index < base.size(); ++index) {
        if (base[index] != candidate[index])
            return false;
    }
    return true;
}

[[noreturn]] void fail(const char* what, const std::string& target, const std::string& folder, const std::string& path)
{
    std::fprintf(stderr, "%s\n  target: %s\n  folder: %s\n  path:   %s\n", what, target.c_str(), folder.c_str(),
                 path.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string target = input;
    if (!input.empty() && input.front() == 'M')
        target = "/node/MyStorage/" + input.substr(1);
    else if (!input.empty() && input.front() == 'N')
        target = "/node/" + input.substr(1);

    // Lexical containment on its own: a path built under a folder from the input must
    // not be reported inside it when it climbs out.
    const std::string folder = "/srv/velmora/RootDir/MyStorage";
    const std::string joined = folder + "/" + input;
    if (velmora::isInsideFolder(folder, joined) && !staysInside(folder, joined))
        fail("isInsideFolder accepted a path that leaves its folder", input, folder, joined);

    PathTarget parsed;
    if (velmora::parsePath(target, parsed) != velmora::ParseResult::Parsed)
        return 0;
    const velmora::ResolveResult result = velmora::resolvePath(mappings(), parsed);
    if (result != velmora::ResolveResult::Mapped || parsed.isDrivePath)
        return 0;
    const auto item = mappings().find(parsed.mappingName);
    if (!item)
        fail("a target resolved through a mapping that does not exist", target, parsed.mappingName, parsed.localPath);
    if (!staysInside(item->folder, parsed.localPath))
        fail("a resolved path leaves its mapped folder", target, item->folder, parsed.localPath);
    return 0;
}
