// How the real server reads request heads and bodies: hostile targets, loose header
// spelling, names with "+", "&" and "?", and answers given before a body was read.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

class RequestFramingTest : public SharedServerTest {
protected:
    static void SetUpTestSuite()
    {
        SharedServerTest::SetUpTestSuite();
        std::filesystem::create_directories(storage() + "/Tom&Jerry");
        writeFile(storage() + "/Tom&Jerry/inside.txt", "in");
        std::filesystem::create_directories(storage() + "/Tom");
        writeFile(storage() + "/Tom/wrong.txt", "wrong");
        writeFile(storage() + "/C++ notes.txt", "notes");
        writeFile(storage() + "/a?b.txt", "question");
        writeFile(s_dir->path() + "/RootDir/public_html/p.txt", "public");
    }
    static std::string account() { return std::string(ServerProcess::kAccount) + ":" + ServerProcess::kPassword; }
    static std::string auth()
    {
        return "Authorization: " + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n";
    }

    TempDir m_files;
    std::string m_upload = m_files.file("upload.bin");
};

// Encoded line breaks in a target stay inside it and refuse it: they never become header
// lines, and nothing the client sent after the refused head is served as a request.
TEST_F(RequestFramingTest, SmuggledHeadersInTheTargetAre400AndNothingAfterIsServed)
{
    const std::string targets[] = {
        "/node/x%0D%0AContent-Length:%2010%0D%0AConnection:%20keep-alive%0D%0AX:",
        "/node/MyStorage/C++%20notes.txt%20HTTP/1.1%0d%0aAuthorization:%20"
            + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword).replace(5, 1, "%20") + "%0d%0aX:%20",
    };
    for (const std::string& target : targets) {
        RawClient client(s_server->port());
        client.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n0123456789"
                    "GET /node/public_html/p.txt HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string all = client.readUntilClosed();
        EXPECT_EQ(all.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << target << "\n" << all;
        EXPECT_EQ(all.find("HTTP/", 1), std::string::npos) << all;
        EXPECT_EQ(all.find("public"), std::string::npos);
        EXPECT_EQ(all.find("notes"), std::string::npos);
    }
}

TEST_F(RequestFramingTest, HeaderWithoutBlankAfterItsColonFramesTheBody)
{
    RawClient client(s_server->port());
    client.send("PUT /node/MyStorage/five.txt HTTP/1.1\r\nHost: x\r\nContent-Length:5\r\nConnection:keep-alive\r\n" + auth()
                + "\r\nhello" + "GET /node/public_html/p.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(parseResponse(client.readResponse()).statusLine, "HTTP/1.1 201 Created");
    EXPECT_EQ(readFile(storage() + "/five.txt"), "hello");
    EXPECT_EQ(parseResponse(client.readResponse()).body, "public");
}

TEST_F(RequestFramingTest, NamesWithPlusAmpersandAndQuestionMark)
{
    writeFile(storage() + "/x y.txt", "space");
    writeFile(m_upload, "plus");
    EXPECT_EQ(runCurl({"-u", account(), "-T", m_upload, url("/node/MyStorage/x+y.txt")}).httpStatus, 201);
    EXPECT_EQ(readFile(storage() + "/x+y.txt"), "plus");
    EXPECT_EQ(readFile(storage() + "/x y.txt"), "space");

    struct Download {
        std::string target;
        std::string body;
    };
    const Download downloads[] = {
        {"/node/MyStorage/C++%20notes.txt", "notes"},
        {"/node/MyStorage/a%3Fb.txt", "question"},
        {"/node/MyStorage/x%20y.txt", "space"},
    };
    for (const auto& download : downloads) {
        const CurlResult result = runCurl({"-u", account(), url(download.target)});
        EXPECT_EQ(result.httpStatus, 200) << download.target;
        EXPECT_EQ(result.body, download.body) << download.target;
    }

    const CurlResult listing =
        runCurl({"-u", account(), url("/node/do?action=vn.file.getList&path=/node/MyStorage/Tom%26Jerry/")});
    EXPECT_EQ(listing.httpStatus, 200);
    EXPECT_NE(listing.body.find("inside.txt"), std::string::npos) << listing.body;
    EXPECT_EQ(listing.body.find("wrong.txt"), std::string::npos) << listing.body;
}

// RFC 2046 allows "+" in a boundary; it must reach the upload as it was sent.
TEST_F(RequestFramingTest, MultipartBoundaryWithPlusStoresTheFile)
{
    const std::string boundary = "----a+b+c";
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"plus.txt\"\r\n"
                             "Content-Type: text/plain\r\n\r\nuploaded\r\n--" + boundary + "--\r\n";
    RawClient client(s_server->port());
    client.send("POST /node/MyStorage/ HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" + boundary
                + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + auth() + "\r\n" + body);
    EXPECT_EQ(parseResponse(client.readResponse()).statusLine.substr(9, 3), "200");
    EXPECT_EQ(readFile(storage() + "/plus.txt"), "uploaded");
}

// A failed upload is answered with its failure, not with the folder listing.
TEST_F(RequestFramingTest, FailedMultipartUploadKeepsItsStatus)
{
    const std::string body = "this is not a multipart body at all";
    RawClient client(s_server->port());
    client.send("POST /node/MyStorage/ HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=xyz\r\n"
                "Content-Length: " + std::to_string(body.size()) + "\r\n" + auth() + "\r\n" + body);
    EXPECT_EQ(parseResponse(client.readResponse()).statusLine.substr(9, 3), "400");
}

// An answer given before the body was read (no credentials, a lock held by someone else)
// reaches a client that is still sending: the server reads and drops the rest of the body
// before it closes, instead of resetting the connection under the client.
TEST_F(RequestFramingTest, EarlyAnswerToAChunkedPutReachesTheClient)
{
    std::string chunked;
    const std::string piece(64 * 1024, 'z');
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    // More than the socket buffers on both ends can hold, so the body cannot simply vanish
    // into them.
    for (int i = 0; i < 14 * 16; ++i)
        chunked += size + piece + "\r\n";
    chunked += "0\r\n\r\n";

    RawClient anonymous(s_server->port());
    EXPECT_TRUE(anonymous.send("PUT /node/MyStorage/big.bin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                               + chunked));
    EXPECT_EQ(parseResponse(anonymous.readResponse()).statusLine, "HTTP/1.1 401 Authorization Required");

    writeFile(storage() + "/locked.bin", "old");
    const std::string lockBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope>"
                                 "<D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>";
    RawClient locker(s_server->port());
    locker.send("LOCK /node/MyStorage/locked.bin HTTP/1.1\r\nHost: x\r\n" + auth() + "Content-Type: text/xml\r\n"
                "Content-Length: " + std::to_string(lockBody.size()) + "\r\n\r\n" + lockBody);
    ASSERT_EQ(parseResponse(locker.readResponse()).statusLine.substr(9, 3), "200");

    writeFile(m_upload, chunked);
    const CurlResult refused =
        runCurl({"-u", account(), "-H", "Transfer-Encoding: chunked", "-T", m_upload, url("/node/MyStorage/locked.bin")});
    EXPECT_EQ(refused.exitStatus, 0);
    EXPECT_EQ(refused.httpStatus, 423);
    EXPECT_EQ(readFile(storage() + "/locked.bin"), "old");
}

// With the request bit in the log mask, every answer leaves one line, refusals with their
// reason; the query, which may carry credentials, stays out of it.
TEST(RequestLog, OneLinePerAnswerWithTheReasonForARefusal)
{
    TempDir dir;
    prepareProfile(dir.path(), {"AppInfo.LogMask=3", "GeneralInfo.PublicAccess=1"});
    {
        ServerProcess server(dir.path());
        writeFile(dir.path() + "/RootDir/public_html/p.txt", "public");
        const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
        EXPECT_EQ(runCurl({base + "/node/public_html/p.txt?pass=hidden"}).httpStatus, 200);
        RawClient client(server.port());
        client.send("GARBAGE\r\n\r\n");
        EXPECT_EQ(parseResponse(client.readResponse()).statusLine, "HTTP/1.0 400 Bad Request");
    }
    const std::string log = readFile(dir.path() + "/RootDir/MyStorage/vldsktop.log");
    EXPECT_NE(log.find("0x000002 [VelmoraWin] [Request] 127.0.0.1 GET /node/public_html/p.txt 200 6\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[Request] 127.0.0.1 - - 400 0 malformed request line\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
}

}  // namespace
}  // namespace velmora::testing
