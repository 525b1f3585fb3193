// Browsing, downloading and who may do it, against the real server.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// All tests share one server and one profile; the fixture files are written once for the suite,
// and the only file a test adds, huge.bin, is removed by that test.
class FileServingTest : public SharedServerTest {
protected:
    static void SetUpTestSuite()
    {
        // The base set-up runs first because it creates s_dir and s_server, which the paths below
        // use.
        SharedServerTest::SetUpTestSuite();
        const std::string storage = s_dir->path() + "/RootDir/MyStorage";
        writeFile(storage + "/a.txt", "0123456789");
        writeFile(storage + "/my file.txt", "spaced");
        // sub holds two files whose names differ in case and one folder, Z, for the listing-order
        // test.
        std::filesystem::create_directories(storage + "/sub");
        writeFile(storage + "/sub/B.txt", "b");
        writeFile(storage + "/sub/a.txt", "a");
        std::filesystem::create_directories(storage + "/sub/Z");
        // Bookkeeping files (a desktop's and the WebDAV property store's) are never listed.
        writeFile(storage + "/sub/.DS_Store", "desktop");
        writeFile(storage + "/sub/._dav-properties", ". urn:x p <o:p/>\n");
        writeFile(s_dir->path() + "/RootDir/public_html/p.txt", "public");
        // outside lies beside RootDir, so it is reachable only through the whole-disk "_file"
        // path, or by a traversal that must be refused.
        std::filesystem::create_directories(s_dir->path() + "/outside");
        writeFile(s_dir->path() + "/outside/secret.txt", "secret");
    }
    // user:password, the form curl's -u takes.
    static std::string account() { return std::string(ServerProcess::kAccount) + ":" + ServerProcess::kPassword; }

    // One raw request; the whole answer.
    static ParsedResponse raw(const std::string& requestHead)
    {
        // The head goes out exactly as written, so malformed or traversing targets reach the
        // server unchanged.
        RawClient client(s_server->port());
        client.send(requestHead);
        return parseResponse(client.readResponse());
    }

};

// Private storage, the root folder, the whole-disk path, tellSessId and every WebDAV method except
// OPTIONS need credentials; public_html and the .auth page do not; a wrong password counts as
// none.
TEST_F(FileServingTest, AccessDecisions)
{
    const std::string auth = "Authorization: " + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n";
    const std::string wrong = "Authorization: " + basicCredentials(ServerProcess::kAccount, "nope") + "\r\n";
    // The whole-disk target is "/node/_file" followed by the file's absolute path.
    const std::string drive = "/node/_file" + s_dir->path() + "/outside/secret.txt";
    struct Row {
        std::string method;
        std::string target;
        std::string headers;
        int status;
    };
    const Row rows[] = {
        {"GET", "/node/MyStorage/a.txt", "", 401},
        {"GET", "/node/MyStorage/a.txt", wrong, 401},
        {"GET", "/node/MyStorage/a.txt", auth, 200},
        {"GET", "/node/public_html/p.txt", "", 200},
        {"GET", "/node/.auth/main.html", "", 200},
        {"GET", "/node/", "", 401},
        {"GET", "/node/", auth, 200},
        {"GET", "/node/do?action=vn.file.getList&path=/node/MyStorage/", "", 401},
        {"GET", "/node/do?action=vn.file.getList&path=/node/MyStorage/", auth, 200},
        {"GET", "/node/do?action=vn.file.getList&path=/node/public_html/", "", 200},
        {"GET", "/node/do?action=vn.file.getList&path=/node/", auth, 200},
        {"GET", drive, "", 401},
        {"GET", drive, auth, 200},
        {"GET", "/other/MyStorage/a.txt", auth, 403},
        {"GET", "/node/Unknown/a.txt", auth, 403},
        {"GET", "/node/do?action=vn.auth.tellSessId&sessid=S1&timeout=60", "", 401},
        {"HEAD", "/node/MyStorage/a.txt", "", 401},
        {"HEAD", "/node/MyStorage/a.txt", auth, 200},
        {"MKCOL", "/node/MyStorage/newdir", "", 401},
        {"DELETE", "/node/MyStorage/a.txt", "", 401},
        {"LOCK", "/node/MyStorage/a.txt", "", 401},
        {"UNLOCK", "/node/MyStorage/a.txt", "", 401},
        {"PUT", "/node/MyStorage/new.txt", "Content-Length: 0\r\n", 401},
        {"PROPFIND", "/node/MyStorage/", "Depth: 1\r\n", 401},
        {"PROPFIND", "/node/public_html/", "Depth: 1\r\n", 401},  // WebDAV always asks, even where a browser need not
        {"PROPPATCH", "/node/MyStorage/a.txt", "", 401},
        {"COPY", "/node/MyStorage/a.txt", "Destination: /node/MyStorage/c.txt\r\n", 401},
        {"MOVE", "/node/MyStorage/a.txt", "Destination: /node/MyStorage/c.txt\r\n", 401},
        {"OPTIONS", "/node/MyStorage/", "", 200},
    };
    for (const auto& row : rows) {
        // substr(9, 3) takes the code from a line such as "HTTP/1.1 200 OK": nine characters for
        // "HTTP/1.x " and then three digits.
        const ParsedResponse response = raw(row.method + " " + row.target + " HTTP/1.1\r\nHost: x\r\n" + row.headers + "\r\n");
        EXPECT_EQ(response.statusLine.substr(9, 3), std::to_string(row.status))
            << row.method << " " << row.target << (row.headers.empty() ? " (no credentials)" : " " + row.headers);
        // Every 401 carries the same Basic challenge.
        if (row.status == 401) {
            EXPECT_EQ(response.header("WWW-Authenticate"), "Basic realm=\"Enter Your email and Pass\"") << row.target;
        }
    }
    // None of the refused DELETE, PUT, COPY or MOVE rows changed a.txt.
    EXPECT_EQ(readFile(s_dir->path() + "/RootDir/MyStorage/a.txt"), "0123456789");
}

// tellSessId, called with credentials, registers a session id; a file URL carrying ";sessid=" with
// that id is then served without credentials, while an unregistered id gets 401.
TEST_F(FileServingTest, RegisteredSessionOpensPrivateFiles)
{
    EXPECT_EQ(runCurl({"-u", account(), url("/node/do?action=vn.auth.tellSessId&sessid=S2S2S2S2S2S2S2S2&timeout=60&account=me")})
                  .httpStatus,
              200);
    const CurlResult file = runCurl({url("/node/MyStorage/a.txt;sessid=S2S2S2S2S2S2S2S2")});
    EXPECT_EQ(file.httpStatus, 200);
    EXPECT_EQ(file.body, "0123456789");
    EXPECT_EQ(runCurl({url("/node/MyStorage/a.txt;sessid=UNKNOWNUNKNOWN00")}).httpStatus, 401);
}

TEST_F(FileServingTest, HostileTargetsAreRefused)
{
    const std::string auth = "Authorization: " + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n";
    // Traversal in any spelling is 403 on a file path and 400 in the web API's path parameter; a
    // target in absolute form with a foreign host is judged by its path.
    const std::pair<std::string, int> rows[] = {
        {"/node/MyStorage/../../outside/secret.txt", 403},
        {"/node/MyStorage/%2e%2e/%2e%2e/outside/secret.txt", 403},
        {"/node/MyStorage/..%2f..%2foutside%2fsecret.txt", 403},
        {"/node/MyStorage/..\\..\\outside\\secret.txt", 403},
        {"/node/MyStorage/%252e%252e/%252e%252e/outside/secret.txt", 404},  // decoded once: a name, not a step up
        {"http://evil.example/node/MyStorage/../../outside/secret.txt", 403},
        {"/node/_file/../outside", 403},
        {"/node/do?action=vn.file.get&path=/node/MyStorage/../../outside/secret.txt", 400},
        {"/node/do?action=vn.file.getList&path=/node/MyStorage/..%2f..%2foutside/", 400},
    };
    for (const auto& [target, status] : rows) {
        const ParsedResponse response = raw("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n");
        EXPECT_EQ(response.statusLine.substr(9, 3), std::to_string(status)) << target;
        // Whatever the status, the file's contents must not be in any body.
        EXPECT_EQ(response.body.find("secret"), std::string::npos) << target;
    }
    // Oversized credentials are refused unread.
    const ParsedResponse big = raw("GET /node/MyStorage/a.txt HTTP/1.1\r\nAuthorization: Basic " + std::string(5000, 'A') + "\r\n\r\n");
    // The header holds 5000 characters, and the answer is still 401.
    EXPECT_EQ(big.statusLine.substr(9, 3), "401");
    // A script-bearing JSONP callback falls back to the default one.
    const CurlResult jsonp = runCurl({url("/node/do?action=vn.file.getList&path=/node/public_html/&rformat=JSONP&f=alert(1)//")});
    EXPECT_EQ(jsonp.httpStatus, 200);
    EXPECT_EQ(jsonp.body.rfind("onJSONP(", 0), 0u) << jsonp.body;
    const CurlResult named = runCurl({url("/node/do?action=vn.file.getList&path=/node/public_html/&rformat=JSONP&f=app.cb")});
    EXPECT_EQ(named.body.rfind("app.cb(", 0), 0u) << named.body;
}

// The Location is built from the Host header, port included, with a slash appended; the body
// repeats it as a link, and the status line is HTTP/1.0 for a 1.1 request.
TEST_F(FileServingTest, FolderWithoutSlashIsRedirectedSafely)
{
    const std::string auth = "Authorization: " + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n";
    const ParsedResponse response = raw("GET /node/MyStorage/sub HTTP/1.1\r\nHost: example.org:8080\r\n" + auth + "\r\n");
    EXPECT_EQ(response.statusLine, "HTTP/1.0 301 Moved Permanently");
    EXPECT_EQ(response.header("Location"), "http://example.org:8080/node/MyStorage/sub/");
    EXPECT_NE(response.body.find("<A HREF=\"http://example.org:8080/node/MyStorage/sub/\">here</A>"), std::string::npos);
}

// The folder Z comes before the files, and a.txt comes before B.txt even though 'B' sorts below
// 'a' in ASCII, so files are ordered without regard to case.
TEST_F(FileServingTest, ListingOrdersFoldersFirstAndMissingFolderIs404)
{
    const CurlResult listing = runCurl({"-u", account(), url("/node/do?action=vn.file.getList&path=/node/MyStorage/sub/")});
    EXPECT_EQ(listing.httpStatus, 200);
    const auto folder = listing.body.find("Z");
    const auto first = listing.body.find("a.txt");
    const auto second = listing.body.find("B.txt");
    ASSERT_NE(folder, std::string::npos) << listing.body;
    EXPECT_LT(folder, first);
    EXPECT_LT(first, second);
    // allitems is 3 (Z, a.txt, B.txt), so neither .DS_Store nor ._dav-properties is counted.
    EXPECT_NE(listing.body.find("\"allitems\":\"3\""), std::string::npos) << listing.body;

    // A folder that does not exist is 404, not an empty listing.
    EXPECT_EQ(runCurl({"-u", account(), url("/node/do?action=vn.file.getList&path=/node/MyStorage/nothere/")}).httpStatus,
              404);
}

TEST_F(FileServingTest, RangesAndDisposition)
{
    const std::string user = account();
    struct Row {
        std::string range;
        int status;
        std::string body;
    };
    // a.txt is the ten bytes "0123456789": "-2" is the last two, "5-100" is cut at byte 9, two
    // ranges get the whole file with 200, and a start past the end gets 416 with no body.
    const Row rows[] = {
        {"bytes=0-3", 206, "0123"},
        {"bytes=7-", 206, "789"},
        {"bytes=-2", 206, "89"},
        {"bytes=5-100", 206, "56789"},
        {"bytes=0-1,4-5", 200, "0123456789"},
        {"bytes=20-30", 416, ""},
    };
    for (const auto& row : rows) {
        const CurlResult result = runCurl({"-u", user, "-H", "Range: " + row.range, url("/node/MyStorage/a.txt")});
        EXPECT_EQ(result.httpStatus, row.status) << row.range;
        EXPECT_EQ(result.body, row.body) << row.range;
    }
    const ParsedResponse partial = raw("GET /node/MyStorage/a.txt HTTP/1.1\r\nRange: bytes=2-4\r\nAuthorization: "
                                       + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n\r\n");
    // Content-Range bounds are inclusive: 2-4 of 10 is three bytes, matching Content-Length.
    EXPECT_EQ(partial.header("Content-Range"), "bytes 2-4/10");
    EXPECT_EQ(partial.header("Content-Length"), "3");

    const ParsedResponse download = raw("GET /node/MyStorage/my%20file.txt?disposition=download HTTP/1.1\r\nAuthorization: "
                                        + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n\r\n");
    // The file name keeps the percent-encoded form it has in the URL.
    EXPECT_EQ(download.header("Content-Disposition"), "attachment; filename=\"my%20file.txt\"");
    EXPECT_EQ(download.body, "spaced");
}

// HEAD of a web API target is read until the server closes; it must give GET's length and type
// with no body.
TEST_F(FileServingTest, HeadOfWebApiTargetsAnswersWhatGetWouldWithoutTheBody)
{
    const std::string target = "/node/do?action=vn.file.getList&path=/node/public_html/";
    const CurlResult get = runCurl({url(target)});
    ASSERT_EQ(get.httpStatus, 200);

    RawClient client(s_server->port());
    client.send("HEAD " + target + " HTTP/1.1\r\n\r\n");
    const ParsedResponse head = parseResponse(client.readUntilClosed(2s));
    EXPECT_EQ(head.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.header("Content-Type"), "text/javascript; charset=UTF-8");
    EXPECT_TRUE(head.body.empty());

    // A streamed answer (a public file through the web API) keeps its head only as well.
    RawClient file(s_server->port());
    file.send("HEAD /node/do?action=vn.file.get&path=/node/public_html/p.txt HTTP/1.1\r\n\r\n");
    const ParsedResponse fileHead = parseResponse(file.readUntilClosed(2s));
    EXPECT_EQ(fileHead.header("Content-Length"), "6");
    EXPECT_TRUE(fileHead.body.empty());
}

TEST_F(FileServingTest, FilesOfFourGigabytesAndMoreKeepTheirTrueLength)
{
    const std::string path = s_dir->path() + "/RootDir/MyStorage/huge.bin";
    // 2^32 + 10 = 4294967306 bytes, so a length cut to 32 bits would show as 10.
    const std::int64_t size = (std::int64_t{1} << 32) + 10;
    const int file = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::ftruncate(file, size), 0);  // sparse: no disk space is used
    // The last four bytes are "tail", at offset size - 4.
    ASSERT_EQ(::pwrite(file, "tail", 4, size - 4), 4);
    ::close(file);

    const std::string auth = "Authorization: " + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n";
    const ParsedResponse head = raw("HEAD /node/MyStorage/huge.bin HTTP/1.1\r\n" + auth + "\r\n");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(size));
    const ParsedResponse tail = raw("GET /node/MyStorage/huge.bin HTTP/1.1\r\nRange: bytes=-4\r\n" + auth + "\r\n");
    // The suffix range "-4" spans size - 4 to size - 1, inclusive.
    EXPECT_EQ(tail.header("Content-Range"), "bytes " + std::to_string(size - 4) + "-" + std::to_string(size - 1) + "/"
                                                + std::to_string(size));
    EXPECT_EQ(tail.body, "tail");

    RawClient whole(s_server->port());
    whole.send("GET /node/MyStorage/huge.bin HTTP/1.1\r\n" + auth + "\r\n");
    // Only about 300 ms of the answer is read before the client is dropped, enough to check the
    // head's length.
    std::string start = whole.readUntilClosed(300ms);  // only the head and the first bytes are read
    EXPECT_EQ(parseResponse(start).header("Content-Length"), std::to_string(size));
    // Removed so the shared storage does not keep a 4 GiB sparse file for the tests that follow.
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace velmora::testing
