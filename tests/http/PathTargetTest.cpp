#include "http/MappingTable.h"
#include "http/PathTarget.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Mapped {
    ParseResult parse;
    ResolveResult resolve;
    std::string localPath;
    std::string mappingName;
    std::string rest;
    bool isFolder;
    bool isRoot;
};

Mapped map(const std::string& target)
{
    MappingTable table;
    table.addMapping("/", 0, "", "/srv/root");
    table.addMapping("MyStorage", 0, "", "/srv/store/");
    table.addMapping("empty", 0, "", "");
    PathTarget parsed;
    Mapped result{parsePath(target, parsed), ResolveResult::Forbidden, "", "", "", false, false};
    if (result.parse == ParseResult::Parsed)
        result.resolve = resolvePath(table, parsed);
    result.localPath = parsed.localPath;
    result.mappingName = parsed.mappingName;
    result.rest = parsed.rest;
    result.isFolder = parsed.isFolder;
    result.isRoot = parsed.isRoot;
    return result;
}

TEST(PathTarget, MapsTargetsIntoTheirFolders)
{
    struct Case {
        std::string target;
        std::string localPath;
        std::string mappingName;
        std::string rest;
        bool isFolder;
    };
    const Case cases[] = {
        {"/node/MyStorage/a.txt", "/srv/store/a.txt", "MyStorage", "/a.txt", false},
        {"/node/MyStorage/", "/srv/store/", "MyStorage", "/", true},
        {"/node/MyStorage", "/srv/store/", "MyStorage", "/", true},
        {"/node/MyStorage/sub/dir/", "/srv/store/sub/dir/", "MyStorage", "/sub/dir/", true},
        {"http://host:8080/node/MyStorage/a.txt", "/srv/store/a.txt", "MyStorage", "/a.txt", false},
        {"/node/_file/tmp/x.txt", "/tmp/x.txt", "", "", false},
        {"/node/MyStorage/%2e%2e/x", "/srv/store/%2e%2e/x", "MyStorage", "/%2e%2e/x", false},  // decoded once only
        {"/node/MyStorage/a..b", "/srv/store/a..b", "MyStorage", "/a..b", false},
    };
    for (const auto& c : cases) {
        const Mapped mapped = map(c.target);
        EXPECT_EQ(mapped.resolve, ResolveResult::Mapped) << c.target;
        EXPECT_EQ(mapped.localPath, c.localPath) << c.target;
        EXPECT_EQ(mapped.mappingName, c.mappingName) << c.target;
        EXPECT_EQ(mapped.rest, c.rest) << c.target;
        EXPECT_EQ(mapped.isFolder, c.isFolder) << c.target;
    }
    const Mapped root = map("/node");
    EXPECT_TRUE(root.isRoot);
    EXPECT_EQ(root.mappingName, "/");
    EXPECT_EQ(root.localPath, "/srv/root/");
}

TEST(PathTarget, RefusesTargetsThatLeaveTheirFolderOrNameNone)
{
    struct Case {
        std::string target;
        ParseResult parse;
        ResolveResult resolve;
    };
    const Case cases[] = {
        {"/node/MyStorage/../etc/passwd", ParseResult::Refused, ResolveResult::Forbidden},
        {"/node/MyStorage/..", ParseResult::Refused, ResolveResult::Forbidden},
        {"/node/MyStorage/a/..\\..\\x", ParseResult::Refused, ResolveResult::Forbidden},
        {"/node/MyStorage\\..\\..\\x", ParseResult::Refused, ResolveResult::Forbidden},
        {"/node/_file/../etc", ParseResult::Refused, ResolveResult::Forbidden},
        {"/node/..", ParseResult::Refused, ResolveResult::Forbidden},
        {"node/x", ParseResult::Refused, ResolveResult::Forbidden},
        {"", ParseResult::Refused, ResolveResult::Forbidden},
        {"/node/Unknown/x", ParseResult::Parsed, ResolveResult::Forbidden},
        {"/node/empty/x", ParseResult::Parsed, ResolveResult::Forbidden},
        {"/node/_file/C", ParseResult::Parsed, ResolveResult::Forbidden},
        {"/node/_file/", ParseResult::Parsed, ResolveResult::Forbidden},
        {"/node/do", ParseResult::Parsed, ResolveResult::Unmapped},
        {"/node/@vn.file.getList/x", ParseResult::Parsed, ResolveResult::Unmapped},
    };
    for (const auto& c : cases) {
        const Mapped mapped = map(c.target);
        EXPECT_EQ(mapped.parse, c.parse) << c.target;
        if (c.parse == ParseResult::Parsed) {
            EXPECT_EQ(mapped.resolve, c.resolve) << c.target;
        }
        if (c.resolve != ResolveResult::Mapped) {
            EXPECT_TRUE(mapped.localPath.empty()) << c.target;
        }
    }
    // A user's own mapping that merely begins with "do" is a folder like any other.
    MappingTable table;
    table.addMapping("documents", 0, "", "/srv/docs");
    PathTarget parsed;
    ASSERT_EQ(parsePath("/node/documents/a", parsed), ParseResult::Parsed);
    EXPECT_EQ(resolvePath(table, parsed), ResolveResult::Mapped);
}

// The public site's rewrite looks at the segment after the node, whole: a public folder
// named "oauth" or "my.auth" is content of the public folder like any other name.
TEST(PathTarget, PublicSiteRewrite)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/node/index.html", "/node/public_html/index.html"},
        {"/node/.auth/main.css", "/node/.auth/main.css"},
        {"/node/.auth", "/node/.auth"},
        {"/node/public_html/a", "/node/public_html/a"},
        {"/node/oauth/x", "/node/public_html/oauth/x"},
        {"/node/auth/x", "/node/public_html/auth/x"},
        {"/node/x/public_html/y", "/node/public_html/x/public_html/y"},
        {"/node/_file/etc/passwd", "/node/public_html/_file/etc/passwd"},
        {"/node/do", "/node/do"},
        {"/node/@vn.ticket.get/abc", "/node/@vn.ticket.get/abc"},
        {"/node", "/node/public_html/"},
        {"/node/", "/node/public_html/"},
        {"http://host:80/node/a.txt", "/node/public_html/a.txt"},
        {"node/x", "node/x"},  // unparsable: left alone, refused later
    };
    for (const auto& [target, rewritten] : cases)
        EXPECT_EQ(rewriteForPublicSite(target), rewritten) << target;

    PathTarget parsed;
    ASSERT_EQ(parseForSite("/node/oauth/x", true, parsed), ParseResult::Parsed);
    EXPECT_EQ(parsed.mappingName, "public_html");
    EXPECT_EQ(parsed.rest, "/oauth/x");
    ASSERT_EQ(parseForSite("/node/oauth/x", false, parsed), ParseResult::Parsed);
    EXPECT_EQ(parsed.mappingName, "oauth");
}

TEST(PathTarget, InsideFolderIsLexical)
{
    const struct {
        const char* folder;
        const char* path;
        bool inside;
    } cases[] = {
        {"/srv/a", "/srv/a/b", true},
        {"/srv/a", "/srv/a/", true},
        {"/srv/a/", "/srv/a", true},
        {"/srv/a", "/srv/ab", false},
        {"/srv/a", "/srv/a/../b", false},
        {"/srv/a", "/etc", false},
        {"/srv/a", "/srv", false},
        {"/srv//a", "/srv/./a//b", true},     // empty and "." segments are no segments
        {"/srv/a", "/srv/a/..x/b", true},     // "..x" is a name, not a climb
        {"/srv/a", "/srv/a/b/../c", true},    // climbs, but stays inside
        {"/srv/a", "/srv/a/b/../../a/c", true},   // judged after normalising, as a whole
        {"/srv/a", "/srv/a/../../srv/a", true},
        {"/srv/x/../a", "/srv/a/b", true},    // the folder itself normalised
        {"/srv/a", "/srv/a/..", false},
        {"/srv/a", "srv/a/b", false},         // relative is never inside absolute
        {"/", "/anything", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isInsideFolder(c.folder, c.path), c.inside) << c.folder << " " << c.path;
}

}  // namespace
}  // namespace velmora
