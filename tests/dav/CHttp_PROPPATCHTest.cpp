/*
 * Checks that PROPPATCH on the DAV handlers applies the modification and access times a client
 * sends as properties, in either the client's own namespace or as the standard getlastmodified, to
 * both files and folders. Each test builds its own Exchange and stamps its files with kOldTime
 * first. It then reads the times back with stat or modifiedSeconds to see which properties took
 * effect. Requests that are refused, or that carry no usable time, must leave the old time in
 * place.
 */
#include "dav/DavTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora {
namespace {

using testing::Exchange;
using testing::Site;
using testing::statusOf;
using testing::writeFile;

// Stamped on files before each request, so a time still equal to this shows that nothing was
// applied.
constexpr std::time_t kOldTime = 1735787045;       // Thu, 02 Jan 2025 03:04:05 GMT
constexpr std::time_t kModifiedTime = 1797069600;  // Sat, 12 Dec 2026 10:00:00 GMT
constexpr std::time_t kAccessedTime = 1797073200;  // Sat, 12 Dec 2026 11:00:00 GMT

// What a desktop client sends after an upload: all four of its properties, in its own
// namespace under a prefix of its choosing.
const std::string kClientBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propertyupdate xmlns:D=\"DAV:\" "
    "xmlns:Z=\"urn:schemas-microsoft-com:\"><D:set><D:prop>"
    "<Z:Win32CreationTime>Wed, 01 Jan 2025 00:00:00 GMT</Z:Win32CreationTime>"
    "<Z:Win32LastAccessTime>Sat, 12 Dec 2026 11:00:00 GMT</Z:Win32LastAccessTime>"
    "<Z:Win32LastModifiedTime>Sat, 12 Dec 2026 10:00:00 GMT</Z:Win32LastModifiedTime>"
    "<Z:Win32FileAttributes>00000020</Z:Win32FileAttributes>"
    "</D:prop></D:set></D:propertyupdate>";

std::string expectedDocument(const std::string& href)
{
    // The expected reply contains runs of tabs and spaces and declares the client namespace as
    // ns1. Of the four properties sent, it acknowledges only Win32CreationTime and
    // Win32LastModifiedTime with 200, and it is compared byte for byte.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\t\t  <D:multistatus xmlns:D=\"DAV:\" "
           "xmlns:ns1=\"urn:schemas-microsoft-com:\" xmlns:ns0=\"DAV:\">\t\t  <D:response>\t\t  <D:href>" +
           href +
           "</D:href><D:propstat><D:prop><ns1:Win32CreationTime/><ns1:Win32LastModifiedTime/></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
}

TEST(CHttp_PROPPATCH, AppliesTheTimesAClientSends)
{
    Exchange exchange{davtest::davHandlers()};
    writeFile(exchange.file("my file.txt"), "data");
    std::filesystem::create_directory(exchange.file("sub"));
    // The file's name holds a space, so its target is percent-encoded; the folder's name and
    // target are the same.
    for (const auto& [name, target] : {std::pair<std::string, std::string>{"my file.txt", "my%20file.txt"}, {"sub", "sub"}}) {
        SCOPED_TRACE(name);
        // Each pass starts from kOldTime, so a time equal to the one sent can only have come from
        // the request.
        davtest::setTimes(exchange.file(name), kOldTime);
        const auto response = exchange.send("PROPPATCH", "/node/MyStorage/" + target, "", kClientBody);
        EXPECT_EQ(statusOf(response), 207);
        // The multistatus reply is labelled text/html, and the test pins that exact value.
        EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
        struct stat status {};
        ASSERT_EQ(::stat(exchange.file(name).c_str(), &status), 0);
        // mtime and atime must equal the modified and accessed times in kClientBody.
        EXPECT_EQ(status.st_mtime, kModifiedTime);
        EXPECT_EQ(status.st_atime, kAccessedTime);
    }
    // The file already carries the sent times; the reply text is compared whole against
    // expectedDocument.
    EXPECT_EQ(exchange.send("PROPPATCH", "/node/MyStorage/my%20file.txt", "", kClientBody).body,
              expectedDocument("/node/MyStorage/my%20file.txt"));
}

TEST(CHttp_PROPPATCH, StandardModificationPropertyAndBodiesWithoutTimes)
{
    Exchange exchange{davtest::davHandlers()};
    writeFile(exchange.file("a.txt"), "data");
    // modified is the time the file must show afterwards, and kOldTime means nothing was applied.
    const struct {
        std::string body;
        std::time_t modified;
    } cases[] = {
        {"<propertyupdate xmlns=\"DAV:\"><set><prop><getlastmodified>\n  Sat, 12 Dec 2026 10:00:00 GMT\n"
         "</getlastmodified></prop></set></propertyupdate>",
         kModifiedTime},
        // Nothing to apply: no body, a time that is not a date, only a creation time.
        {"", kOldTime},
        {"<a:propertyupdate xmlns:a=\"DAV:\"><a:set><a:prop><a:getlastmodified>yesterday</a:getlastmodified>"
         "</a:prop></a:set></a:propertyupdate>",
         kOldTime},
        {"<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><x:Win32CreationTime xmlns:x=\"urn:schemas-microsoft-com:\">"
         "Sat, 12 Dec 2026 10:00:00 GMT</x:Win32CreationTime></D:prop></D:set></D:propertyupdate>",
         kOldTime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The time is reset before every case, so a time applied in one case cannot let a later
        // case pass.
        davtest::setTimes(exchange.file("a.txt"), kOldTime);
        // Every case answers 207, including the one with no body.
        EXPECT_EQ(statusOf(exchange.send("PROPPATCH", "/node/MyStorage/a.txt", "", c.body)), 207);
        // In the first case the date is surrounded by a newline and spaces and is still applied.
        EXPECT_EQ(davtest::modifiedSeconds(exchange.file("a.txt")), c.modified);
    }
}

TEST(CHttp_PROPPATCH, RefusedRequestsChangeNothing)
{
    Exchange exchange{davtest::davHandlers()};
    writeFile(exchange.file("a.txt"), "data");
    davtest::setTimes(exchange.file("a.txt"), kOldTime);
    // A file under public_html, checked at the end to show that the refused public request left it
    // alone.
    writeFile(exchange.rootDir + "/public_html/a.txt", "data");
    davtest::setTimes(exchange.rootDir + "/public_html/a.txt", kOldTime);

    // A missing target answers 404 and, as the last check shows, is not created.
    EXPECT_EQ(statusOf(exchange.send("PROPPATCH", "/node/MyStorage/missing.txt", "", kClientBody)), 404);
    exchange.site = Site::Public;
    EXPECT_EQ(statusOf(exchange.send("PROPPATCH", "/node/a.txt", "", kClientBody)), 403);
    exchange.site = Site::Private;
    const std::string withoutCredentials = Exchange::request("PROPPATCH", "/node/MyStorage/a.txt", "", kClientBody);
    // Built without accountAuthorization, so the request carries no credentials.
    EXPECT_EQ(statusOf(testing::parseResponse(exchange.run({withoutCredentials}))), 401);

    // All three refusals leave both old times in place and create no file.
    EXPECT_EQ(davtest::modifiedSeconds(exchange.file("a.txt")), kOldTime);
    EXPECT_EQ(davtest::modifiedSeconds(exchange.rootDir + "/public_html/a.txt"), kOldTime);
    EXPECT_FALSE(std::filesystem::exists(exchange.file("missing.txt")));
}

}  // namespace
}  // namespace velmora
