/*
 * Checks PUT uploads through UploadExchange by sending raw request text, sometimes split across
 * several receives. Each test then reads back the stored file, its mode, the folder's entries and
 * the access log. putRequest frames a body with Content-Length and credentials, and the tests vary
 * the framing, the targets and the extra headers. entries() after an upload shows that no stray
 * file is left beside the target. A request sent after the body on a keep-alive connection shows
 * that the body was fully consumed.
 */
#include "dav/DavTestSupport.h"

#include "core/AccessLogger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora {
namespace {

using davtest::UploadExchange;
using testing::Exchange;
using testing::readFile;
using testing::writeFile;

// extraHeaders must be whole header lines each ending in CRLF, because the blank line that ends
// the head follows it directly; Content-Length counts the body bytes, 5 for "first".
std::string putRequest(const std::string& name, const std::string& body, const std::string& extraHeaders = "")
{
    return "PUT /node/MyStorage/" + name + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           Exchange::accountAuthorization() + extraHeaders + "\r\n" + body;
}

TEST(CHttp_PUT, NewFileIs201ReplacedFileIs200AndKeepsItsPermissions)
{
    UploadExchange exchange;
    // The access log goes to a temporary folder; the process-wide instance opens it before the
    // uploads and closes it before it is read.
    testing::TempDir logFolder;
    AccessLogger::instance().open(logFolder.file("access.log"));

    EXPECT_EQ(testing::firstFinalStatus(exchange.run({putRequest("a.txt", "first")})), 201);
    EXPECT_EQ(readFile(exchange.file("a.txt")), "first");

    ::chmod(exchange.file("a.txt").c_str(), 0640);
    // The body arrives in three receives, the first with the head.
    const std::string request = putRequest("a.txt", "second version");
    // The body is 14 bytes: the first piece is the head plus "seco", the second is "nd v" and the
    // last is "ersion".
    EXPECT_EQ(testing::firstFinalStatus(exchange.run({request.substr(0, request.size() - 10),
                                                      request.substr(request.size() - 10, 4),
                                                      request.substr(request.size() - 6)})),
              200);
    AccessLogger::instance().close();

    EXPECT_EQ(readFile(exchange.file("a.txt")), "second version");
    struct stat info {};
    ASSERT_EQ(::stat(exchange.file("a.txt").c_str(), &info), 0);
    // 07777 keeps the permission and special bits and drops the file-type bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Only a.txt may remain, so neither upload left a temporary file in the folder.
    EXPECT_EQ(exchange.entries(), std::vector<std::string>{"a.txt"});
    const std::string log = readFile(logFolder.file("access.log"));
    // The log line carries the full path of the stored file.
    EXPECT_NE(log.find("[Uploaded] " + exchange.file("a.txt")), std::string::npos) << log;
}

TEST(CHttp_PUT, EmptyBodyCreatesAnEmptyFile)
{
    UploadExchange exchange;
    // With Content-Length 0 the file must still be created, not skipped.
    EXPECT_EQ(testing::firstFinalStatus(exchange.run({putRequest("empty.txt", "")})), 201);
    EXPECT_TRUE(std::filesystem::exists(exchange.file("empty.txt")));
    EXPECT_EQ(readFile(exchange.file("empty.txt")), "");
}

TEST(CHttp_PUT, BodyCutOffLeavesTheOldFileAndNoTemporaryFile)
{
    UploadExchange exchange;
    writeFile(exchange.file("keep.txt"), "OLD");
    // Each request ends early or is malformed, and every one must answer 400.
    const std::string cases[] = {
        // Declared 20 bytes, 10 arrive, then the peer goes silent.
        "PUT /node/MyStorage/keep.txt HTTP/1.1\r\nContent-Length: 20\r\n" + Exchange::accountAuthorization() +
            "\r\n0123456789",
        // A chunked body that stops inside its second chunk.
        "PUT /node/MyStorage/keep.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + Exchange::accountAuthorization() +
            "\r\n3\r\nabc\r\n8\r\nde",
        // A chunked body with a chunk-size line that is not hexadecimal.
        "PUT /node/MyStorage/keep.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + Exchange::accountAuthorization() +
            "\r\n3\r\nabc\r\nxyz\r\n",
    };
    for (const auto& request : cases) {
        const std::string sent = exchange.run({request});
        EXPECT_EQ(testing::firstFinalStatus(sent), 400) << request;
        // The old contents survive each failed upload, and entries shows only keep.txt, so no
        // partial or temporary file stays behind.
        EXPECT_EQ(readFile(exchange.file("keep.txt")), "OLD") << request;
        EXPECT_EQ(exchange.entries(), std::vector<std::string>{"keep.txt"}) << request;
    }
}

TEST(CHttp_PUT, ChunkedBodyIsDecodedAndTheConnectionKept)
{
    UploadExchange exchange;
    // The first receive holds the head and a chunk whose extension ";name=v" must be skipped. The
    // second holds the next chunk, the zero chunk and a GET on the same connection.
    const std::string sent = exchange.run(
        {"PUT /node/MyStorage/c.txt HTTP/1.1\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n" +
             Exchange::accountAuthorization() + "\r\n5;name=v\r\nhello\r\n",
         "7\r\n, world\r\n0\r\n\r\n"
         "GET /node/MyStorage/ HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(testing::firstFinalStatus(sent), 201);
    // The chunk sizes 5 and 7 give the 12 bytes "hello, world".
    EXPECT_EQ(readFile(exchange.file("c.txt")), "hello, world");
    // Finding "listing" in the reply shows that the GET after the chunked body was answered.
    EXPECT_NE(sent.find("listing"), std::string::npos) << sent;
}

TEST(CHttp_PUT, DesktopMetadataNamesAreAcceptedAndDropped)
{
    // Each name gets a fresh exchange, so entries is checked against an empty folder every time.
    for (const std::string name : {".DS_Store", "._photo.jpg", ".Trashes", "._.Trashes"}) {
        UploadExchange exchange;
        // The GET follows in the same receive and is answered only if the PUT body was read and
        // the connection kept.
        const std::string sent =
            exchange.run({putRequest(name, "metadata", "Connection: keep-alive\r\n") + "GET /node/x HTTP/1.1\r\n\r\n"});
        // These names answer 200 although nothing is written.
        EXPECT_EQ(testing::firstFinalStatus(sent), 200) << name;
        EXPECT_TRUE(exchange.entries().empty()) << name;
        EXPECT_NE(sent.find("listing"), std::string::npos) << name;
    }
}

TEST(CHttp_PUT, NamesThatMerelyContainAMetadataMarkAreStored)
{
    // The marks sit inside or at the end of these names but never at their start, and such files
    // are stored normally.
    for (const std::string name : {"notes._old", "a.DS_Store.txt", "my.Trashes"}) {
        UploadExchange exchange;
        EXPECT_EQ(testing::firstFinalStatus(exchange.run({putRequest(name, "real")})), 201) << name;
        EXPECT_EQ(readFile(exchange.file(name)), "real") << name;
    }
}

TEST(CHttp_PUT, FolderTargetsAndMissingParentsAreRefused)
{
    UploadExchange exchange;
    std::filesystem::create_directory(exchange.file("sub"));
    // "sub/" and "sub" both name an existing folder and answer 405; a file under a missing folder
    // answers 409.
    const std::pair<std::string, int> cases[] = {
        {"sub/", 405},
        {"sub", 405},
        {"missing/a.txt", 409},
    };
    for (const auto& [name, status] : cases) {
        EXPECT_EQ(testing::firstFinalStatus(exchange.run({putRequest(name, "data")})), status) << name;
    }
    // No request created anything: sub is still the only entry, and it is empty.
    EXPECT_EQ(exchange.entries(), std::vector<std::string>{"sub"});
    EXPECT_TRUE(std::filesystem::is_empty(exchange.file("sub")));
}

TEST(CHttp_PUT, ClientModificationTimeIsAppliedAndAcknowledged)
{
    UploadExchange exchange;
    // The header value is in seconds since the epoch and must become the file's modification time.
    const std::string sent = exchange.run({putRequest("t.txt", "x", "X-OC-Mtime: 1500000000\r\n")});
    EXPECT_EQ(testing::firstFinalStatus(sent), 201);
    // The acknowledgement uses a differently capitalised name, "X-OC-MTime", and this search is
    // case-sensitive.
    EXPECT_NE(sent.find("X-OC-MTime: accepted\r\n"), std::string::npos) << sent;
    struct stat info {};
    ASSERT_EQ(::stat(exchange.file("t.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1500000000);

    // A value that is not a number gets no acknowledgement header; the upload itself is not
    // checked here.
    const std::string ignored = exchange.run({putRequest("u.txt", "x", "X-OC-Mtime: soon\r\n")});
    EXPECT_EQ(ignored.find("X-OC-MTime"), std::string::npos);
}

}  // namespace
}  // namespace velmora
