/*
 * Sends real WebDAV requests through the test exchange and checks how dead properties behave. It
 * sets them with PROPPATCH, reads them back with PROPFIND, checks that a failed update changes
 * nothing, and checks that they follow COPY, MOVE, DELETE and PUT. The parameterized fixture runs
 * every test once for each store mode. It switches the process-wide DeadPropertyStore singleton in
 * SetUp and puts it back to Automatic in TearDown, so the mode is state shared by every request
 * the exchange serves. Two plain tests cover the quota live properties and PROPFIND bodies that
 * are not a valid propfind document.
 */
#include "dav/DavTestSupport.h"
#include "dav/DeadPropertyStore.h"
#include "dav/SidecarProperties.h"
#include "dav/XattrProperties.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace velmora {
namespace {

using testing::Exchange;
using testing::statusOf;
using testing::writeFile;
using Mode = DeadPropertyStore::Mode;

// Sets two properties at once: one in a prefixed namespace whose value holds a nested element, and
// one in the empty namespace.
const std::string kSetColour =
    "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"http://example.com/z/\"><D:set><D:prop>"
    "<Z:colour>deep <Z:b>blue</Z:b></Z:colour><plain xmlns=\"\">p</plain></D:prop></D:set></D:propertyupdate>";
// The server's form of the colour property: the prefix is rewritten to o and the namespace is
// repeated on the nested element. PROPFIND output is compared against it byte for byte.
const std::string kColour = "<o:colour xmlns:o=\"http://example.com/z/\">deep <o:b xmlns:o=\"http://example.com/z/\">"
                            "blue</o:b></o:colour>";

// Wraps bare property elements in a propfind prop request, with D bound to DAV: and Z to the test
// namespace, so callers can pass just "<Z:colour/>".
std::string propfindOf(const std::string& properties)
{
    return "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"http://example.com/z/\"><D:prop>" +
           properties + "</D:prop></D:propfind>";
}

// The propstat of a document that has status, or empty.
std::string propstatWith(const std::string& document, const std::string& status)
{
    // Matches the first status line that starts with the code, so only the first propstat with
    // that status is returned.
    const std::size_t statusAt = document.find("<D:status>HTTP/1.1 " + status);
    if (statusAt == std::string::npos)
        return {};
    // Searches backwards for the propstat that opens the match. The slice stops just before the
    // status element, so "<D:propstat><D:prop><D:getetag/></D:prop><D:status>HTTP/1.1 403…" gives
    // "<D:propstat><D:prop><D:getetag/></D:prop>".
    const std::size_t start = document.rfind("<D:propstat>", statusAt);
    return document.substr(start, statusAt - start);
}

// The handlers with the property store in one mode: extended attributes of the test
// folder's file system, or the sidecar.
class DeadPropertiesTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        // Automatic mode keeps properties in user extended attributes of the storage folder's file
        // system; where these are missing the test is skipped rather than failed.
        if (GetParam() == Mode::Automatic && !XattrProperties::supportedAt(exchange.storage))
            GTEST_SKIP() << "no user extended attributes here";
        // The mode is set before any request is sent, so every PROPPATCH and PROPFIND in the test
        // uses this backend.
        DeadPropertyStore::instance().setMode(GetParam());
        std::filesystem::create_directory(exchange.file("dir"));
        writeFile(exchange.file("dir/a.txt"), "A");
    }
    // Puts the default back so later tests, including the non-parameterized ones below, start in
    // Automatic mode.
    void TearDown() override { DeadPropertyStore::instance().setMode(Mode::Automatic); }

    // With no body, PROPFIND is sent empty and only the status is kept.
    int propfindStatus(const std::string& target) { return statusOf(exchange.send("PROPFIND", target, "Depth: 0\r\n")); }
    std::string colourOf(const std::string& target)
    {
        // Returns the whole multistatus body; callers search it for kColour or cut out a propstat
        // by status.
        return exchange.send("PROPFIND", target, "Depth: 0\r\n", propfindOf("<Z:colour/>")).body;
    }
    bool hasColour(const std::string& target) { return colourOf(target).find(kColour) != std::string::npos; }

    Exchange exchange{davtest::davHandlers()};
};

TEST_P(DeadPropertiesTest, SetReadAndRemove)
{
    // Both properties land in the 200 propstat as empty elements, with their names but not their
    // values.
    const auto set = exchange.send("PROPPATCH", "/node/MyStorage/dir/a.txt", "", kSetColour);
    EXPECT_EQ(statusOf(set), 207);
    EXPECT_EQ(set.header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_NE(propstatWith(set.body, "200").find("<o:colour xmlns:o=\"http://example.com/z/\"/><plain/>"),
              std::string::npos)
        << set.body;

    // A list of properties: the kept one and a live one found, the unknown ones not.
    const auto listed = exchange.send("PROPFIND", "/node/MyStorage/dir/a.txt", "Depth: 0\r\n",
                                      propfindOf("<Z:colour/><D:getcontentlength/><Z:unknown/><D:displayname/>"));
    EXPECT_EQ(statusOf(listed), 207);
    // Live properties use the lp1 prefix and dead ones keep their stored form. The content length
    // is 1 because SetUp wrote "A".
    EXPECT_EQ(propstatWith(listed.body, "200"),
              "<D:propstat>\n<D:prop>\n" + kColour + "\n<lp1:getcontentlength>1</lp1:getcontentlength>\n</D:prop>");
    // An unknown dead property and a live property the file does not report both go into the 404
    // propstat.
    EXPECT_EQ(propstatWith(listed.body, "404"),
              "<D:propstat>\n<D:prop>\n<o:unknown xmlns:o=\"http://example.com/z/\"/><D:displayname/></D:prop>");

    // allprop has every dead property after the live ones, in name order; propname has the
    // names.
    const std::string all = exchange.send("PROPFIND", "/node/MyStorage/dir/a.txt", "Depth: 0\r\n").body;
    // With an empty body, every dead property follows getcontenttype in name order: the
    // empty-namespace plain comes before colour.
    EXPECT_NE(all.find("</D:getcontenttype><plain>p</plain>" + kColour + "</D:prop>"), std::string::npos) << all;
    const std::string names = exchange.send("PROPFIND", "/node/MyStorage/dir/a.txt", "Depth: 0\r\n",
                                            "<propfind xmlns=\"DAV:\"><propname/></propfind>")
                                  .body;
    EXPECT_NE(names.find("<D:getetag/>"), std::string::npos) << names;
    // propname lists names only, in the same order as allprop, and the absent "deep" shows that no
    // value leaks.
    EXPECT_NE(names.find("<plain/><o:colour xmlns:o=\"http://example.com/z/\"/>"), std::string::npos) << names;
    EXPECT_EQ(names.find("deep"), std::string::npos) << names;

    const auto removed = exchange.send("PROPPATCH", "/node/MyStorage/dir/a.txt", "",
                                       "<D:propertyupdate xmlns:D=\"DAV:\"><D:remove><D:prop><Z:colour "
                                       "xmlns:Z=\"http://example.com/z/\"/></D:prop></D:remove></D:propertyupdate>");
    EXPECT_EQ(statusOf(removed), 207);
    EXPECT_FALSE(hasColour("/node/MyStorage/dir/a.txt"));
    // Once the property is removed, asking for it explicitly answers 404 instead of leaving it
    // out.
    EXPECT_NE(propstatWith(colourOf("/node/MyStorage/dir/a.txt"), "404").find("colour"), std::string::npos);
}

TEST_P(DeadPropertiesTest, AFailedRequestChangesNothing)
{
    // A live property cannot be set: it is refused, the rest fails with it, and the time
    // in the same request is not applied either.
    davtest::setTimes(exchange.file("dir/a.txt"), 1735787045);
    // getetag is a live property and is refused with 403. The dead colour and getlastmodified fail
    // with 424, as dependents of the refusal.
    const auto refused = exchange.send(
        "PROPPATCH", "/node/MyStorage/dir/a.txt", "",
        "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"http://example.com/z/\"><D:set><D:prop><Z:colour>x</Z:colour>"
        "<D:getlastmodified>Sat, 12 Dec 2026 10:00:00 GMT</D:getlastmodified><D:getetag>\"e\"</D:getetag></D:prop>"
        "</D:set></D:propertyupdate>");
    EXPECT_EQ(statusOf(refused), 207);
    EXPECT_EQ(propstatWith(refused.body, "403"), "<D:propstat><D:prop><D:getetag/></D:prop>");
    EXPECT_EQ(propstatWith(refused.body, "424"),
              "<D:propstat><D:prop><o:colour xmlns:o=\"http://example.com/z/\"/><D:getlastmodified/></D:prop>");
    // No 200 propstat means colour was not stored.
    EXPECT_EQ(propstatWith(colourOf("/node/MyStorage/dir/a.txt"), "200"), "");
    // getlastmodified was in the failed request, so the time set above must still be in place.
    EXPECT_EQ(davtest::modifiedSeconds(exchange.file("dir/a.txt")), 1735787045);

    // A value over the store's limit.
    const std::string huge(DeadPropertyStore::kMaxValueBytes, 'x');
    // The content alone is kMaxValueBytes long, so with its element around it the value is over
    // the limit and is answered with 507.
    const auto tooLarge = exchange.send("PROPPATCH", "/node/MyStorage/dir/a.txt", "",
                                        "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><Z:big xmlns:Z=\"urn:z\">" +
                                            huge + "</Z:big></D:prop></D:set></D:propertyupdate>");
    EXPECT_NE(propstatWith(tooLarge.body, "507").find("big"), std::string::npos) << tooLarge.body.substr(0, 300);
    // The store is read directly, without HTTP, to show that nothing at all was written.
    EXPECT_TRUE(DeadPropertyStore::instance().list(exchange.file("dir/a.txt")).empty());

    // An unfinished XML body answers 400, and a target that does not exist answers 404.
    EXPECT_EQ(statusOf(exchange.send("PROPPATCH", "/node/MyStorage/dir/a.txt", "", "<D:propertyupdate")), 400);
    EXPECT_EQ(statusOf(exchange.send("PROPPATCH", "/node/MyStorage/dir/missing.txt", "", kSetColour)), 404);
}

TEST_P(DeadPropertiesTest, CopyMoveAndDeleteCarryThem)
{
    // Gives the folder and the file inside it the same property, so copies can be checked at both
    // levels.
    for (const std::string target : {"/node/MyStorage/dir", "/node/MyStorage/dir/a.txt"})
        ASSERT_EQ(statusOf(exchange.send("PROPPATCH", target, "", kSetColour)), 207);

    // A COPY without a Depth header copies the whole tree, properties included.
    EXPECT_EQ(statusOf(exchange.send("COPY", "/node/MyStorage/dir", "Destination: /node/MyStorage/copy\r\n")), 201);
    EXPECT_TRUE(hasColour("/node/MyStorage/copy"));
    EXPECT_TRUE(hasColour("/node/MyStorage/copy/a.txt"));
    // A Depth 0 copy of a folder makes only the folder, but it still carries the folder's own
    // properties.
    EXPECT_EQ(statusOf(exchange.send("COPY", "/node/MyStorage/dir", "Destination: /node/MyStorage/shallow\r\nDepth: 0\r\n")),
              201);
    EXPECT_TRUE(hasColour("/node/MyStorage/shallow/"));

    // The destination is an absolute URL with host, port and a percent-encoded space. The new file
    // is found again under the same encoded path.
    EXPECT_EQ(statusOf(exchange.send("MOVE", "/node/MyStorage/copy/a.txt",
                                     "Destination: http://example.com:8080/node/MyStorage/moved%20b.txt\r\n")),
              201);
    EXPECT_TRUE(hasColour("/node/MyStorage/moved%20b.txt"));
    // A move into the Other mapping, a folder beside RootDir, keeps the properties too.
    EXPECT_EQ(statusOf(exchange.send("MOVE", "/node/MyStorage/copy", "Destination: /node/Other/copy\r\n")), 201);
    EXPECT_TRUE(hasColour("/node/Other/copy"));
    // Listings of the folders they arrived in show them too.
    for (const std::string folder : {"/node/Other/", "/node/MyStorage/"}) {
        // Depth 1 listings of both destination folders must contain the colour value.
        const std::string listing = exchange.send("PROPFIND", folder, "Depth: 1\r\n").body;
        EXPECT_NE(listing.find(kColour), std::string::npos) << folder;
    }

    // A new file under a name whose file was moved away or deleted starts without any.
    EXPECT_EQ(statusOf(exchange.send("PUT", "/node/MyStorage/copy-a.txt", "", "new")), 201);
    // DELETE followed by a PUT under the same name must not bring back the old file's properties.
    EXPECT_EQ(statusOf(exchange.send("DELETE", "/node/MyStorage/moved%20b.txt")), 204);
    EXPECT_EQ(statusOf(exchange.send("PUT", "/node/MyStorage/moved%20b.txt", "", "new")), 201);
    EXPECT_FALSE(hasColour("/node/MyStorage/moved%20b.txt"));
    // Replacing a file's content keeps its properties.
    EXPECT_EQ(statusOf(exchange.send("PUT", "/node/MyStorage/dir/a.txt", "", "replaced")), 200);
    // A PUT over an existing file answers 200, not 201, and the file keeps its properties.
    EXPECT_TRUE(hasColour("/node/MyStorage/dir/a.txt"));
}

TEST_P(DeadPropertiesTest, TheStoreIsNeverListedNorReachable)
{
    // Setting a property creates the store, so in Sidecar mode a sidecar file now sits in dir.
    ASSERT_EQ(statusOf(exchange.send("PROPPATCH", "/node/MyStorage/dir/a.txt", "", kSetColour)), 207);
    const std::string sidecar = exchange.file("dir/" + std::string(SidecarProperties::kFileName));
    // The sidecar exists only in SidecarOnly mode; in Automatic mode the property goes to extended
    // attributes.
    EXPECT_EQ(std::filesystem::exists(sidecar), GetParam() == Mode::SidecarOnly);
    // A snapshot taken so the end of the test can show that no request below changed the sidecar.
    const std::string before = GetParam() == Mode::SidecarOnly ? testing::readFile(sidecar) : "";

    const std::string listing = exchange.send("PROPFIND", "/node/MyStorage/dir/", "Depth: 1\r\n").body;
    // Checked as plain text, so any "._" anywhere in the listing fails.
    EXPECT_EQ(listing.find("._"), std::string::npos) << listing;
    const std::string target = "/node/MyStorage/dir/" + std::string(SidecarProperties::kFileName);
    // PROPFIND, DELETE, PROPPATCH and COPY on the sidecar path answer 404. PUT answers 200, yet
    // the sidecar's content is checked unchanged below. MOVE onto it and MKCOL answer 403.
    EXPECT_EQ(propfindStatus(target), 404);
    EXPECT_EQ(statusOf(exchange.send("PUT", target, "", "overwritten")), 200);
    EXPECT_EQ(statusOf(exchange.send("DELETE", target)), 404);
    EXPECT_EQ(statusOf(exchange.send("PROPPATCH", target, "", kSetColour)), 404);
    EXPECT_EQ(statusOf(exchange.send("COPY", target, "Destination: /node/MyStorage/stolen\r\n")), 404);
    EXPECT_EQ(statusOf(exchange.send("MOVE", "/node/MyStorage/dir/a.txt", "Destination: " + target + "\r\n")), 403);
    EXPECT_EQ(statusOf(exchange.send("MKCOL", target)), 403);
    // The refused COPY must not have created its destination.
    EXPECT_FALSE(std::filesystem::exists(exchange.file("stolen")));
    if (GetParam() == Mode::SidecarOnly) {
        EXPECT_EQ(testing::readFile(sidecar), before);
    }
    // The property is still readable after every attempt on the store.
    EXPECT_TRUE(hasColour("/node/MyStorage/dir/a.txt"));
}

// Runs each fixture test under both backends; the name generator suffixes them Xattr and Sidecar.
INSTANTIATE_TEST_SUITE_P(Backends, DeadPropertiesTest, ::testing::Values(Mode::Automatic, Mode::SidecarOnly),
                         [](const auto& info) { return info.param == Mode::Automatic ? "Xattr" : "Sidecar"; });

// Compares a folder's quota properties with statvfs on the same file system.
TEST(CHttp_PROPFIND, QuotaOfAFolderIsItsFileSystemsSpace)
{
    Exchange exchange{davtest::davHandlers()};
    writeFile(exchange.file("a.txt"), "A");
    const std::string quota = propfindOf("<D:quota-available-bytes/><D:quota-used-bytes/>");
    const std::string folder = exchange.send("PROPFIND", "/node/MyStorage/", "Depth: 0\r\n", quota).body;
    struct statvfs status {};
    ASSERT_EQ(::statvfs(exchange.storage.c_str(), &status), 0);
    const auto valueOf = [&](const std::string& name) {
        // Finds "<D:name>" and parses the number after it. The offset name.size() + 4 skips "<D:"
        // and ">", so "quota-used-bytes" (16 characters) starts reading 20 bytes in, and stoll
        // stops at the closing "<".
        const std::size_t start = folder.find("<D:" + name + ">");
        EXPECT_NE(start, std::string::npos) << folder;
        return std::stoll(folder.substr(start + name.size() + 4));
    };
    // Other writers may change the free space a little between the two looks.
    const double unit = static_cast<double>(status.f_frsize);
    // Available bytes are f_bavail blocks and used bytes are f_blocks minus f_bfree blocks, both
    // times f_frsize. The tolerance is 64 MiB.
    EXPECT_NEAR(static_cast<double>(valueOf("quota-available-bytes")), static_cast<double>(status.f_bavail) * unit,
                64 * 1024 * 1024);
    EXPECT_NEAR(static_cast<double>(valueOf("quota-used-bytes")),
                static_cast<double>(status.f_blocks - status.f_bfree) * unit, 64 * 1024 * 1024);
    // A file has no quota.
    const std::string file = exchange.send("PROPFIND", "/node/MyStorage/a.txt", "Depth: 0\r\n", quota).body;
    // Both quota properties are in the file's 404 propstat.
    EXPECT_NE(propstatWith(file, "404").find("<D:quota-available-bytes/><D:quota-used-bytes/>"), std::string::npos)
        << file;
}

TEST(CHttp_PROPFIND, BodiesThatAreNoPropfindDocumentAreRefused)
{
    Exchange exchange{davtest::davHandlers()};
    // The bodies are: an unfinished tag, a propfind with no child, the wrong root element, and a
    // prop whose child uses a prefix bound to the empty namespace. Each must answer 400.
    for (const std::string body : {"<foo", "<D:propfind xmlns:D=\"DAV:\"/>", "<D:other xmlns:D=\"DAV:\"><D:allprop/></D:other>",
                                   "<D:propfind xmlns:D=\"DAV:\"><D:prop><bar:foo xmlns:bar=\"\"/></D:prop></D:propfind>"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(statusOf(exchange.send("PROPFIND", "/node/MyStorage/", "Depth: 0\r\n", body)), 400);
    }
}

}  // namespace
}  // namespace velmora
