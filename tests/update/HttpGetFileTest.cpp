/*
 * Tests httpGetFile and fileNameOfAddress against a local HttpsTestServer whose certificate comes
 * from the test authority. Each transfer test builds a DownloadRequest with trustingTestCa and
 * points it at a path set on the server. It then checks the return code, the fields the call fills
 * in (statusCode, received, resultText) and what landed in a TempDir. namesIn lists a folder so
 * the tests can show that no temporary file stays behind. Cancellation is driven from the progress
 * callback, which sets the atomic flag the request points to.
 */
#include "update/HttpGetFile.h"

#include "support/TestSupport.h"
#include "update/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora {
namespace {

using testing::HttpsTestServer;
using testing::TempDir;
using testing::TestCa;
using testing::TestResponse;

// Lists the plain names in one folder. Sorting makes the comparison against an expected vector
// independent of directory order, so any leftover temporary file shows up as an extra name.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Base request for every transfer: the CA file that signed the test server's certificate, and
// Direct access so no proxy setting steers the connection.
DownloadRequest trustingTestCa()
{
    DownloadRequest request;
    request.caFile = TestCa::instance().caCertificate;
    request.access = ProxyAccess::Direct;
    return request;
}

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closedPort()
{
    // Binding to port zero lets the kernel pick a free loopback port, and getsockname reads which
    // one it picked. The socket is closed without ever listening, so a connect to that port finds
    // no listener.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

TEST(HttpGetFile, StoresTheBodyInAMissingFolderWithProgressAndTheUserAgent)
{
    HttpsTestServer server;
    // 20000 bytes go out as three of the server's 8192-byte writes: 8192, 8192 and 3616.
    const std::string body(20000, 'x');
    server.set("/dl/setup.sh", {.body = body});
    TempDir dir;
    // The folder new does not exist yet, so httpGetFile has to create it before storing the file.
    const std::string target = dir.file("new/setup.sh");
    DownloadRequest request = trustingTestCa();
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    // Every report is kept, but only the last is checked: it must count the whole body and carry
    // the announced length as its total.
    request.progress = [&](std::uint64_t received, std::optional<std::uint64_t> length) {
        reports.emplace_back(received, length);
    };

    ASSERT_EQ(httpGetFile(server.url("/dl/setup.sh"), target, request), kHttpGetOk) << request.resultText;

    EXPECT_EQ(testing::readFile(target), body);
    // Only setup.sh remains in the new folder, so nothing used during the transfer is left beside
    // it.
    EXPECT_EQ(namesIn(dir.file("new")), std::vector<std::string>{"setup.sh"});
    EXPECT_EQ(request.statusCode, 200);
    EXPECT_EQ(request.received, body.size());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, body.size());
    EXPECT_EQ(reports.back().second, std::optional<std::uint64_t>(body.size()));
    EXPECT_EQ(server.lastUserAgent(), kUpdaterUserAgent);
}

// Every failure leaves the target as it was and no temporary file behind.
TEST(HttpGetFile, FailuresGiveTheirCodeAndLeaveTheTargetAlone)
{
    HttpsTestServer server;
    HttpsTestServer wrongName(HttpsTestServer::Identity::WrongName);
    // Announces 100000 bytes but sends only the 9 of the body, then closes the connection.
    server.set("/short", {.body = "only this", .announcedLength = 100000});
    // No status line is sent. The text ends in CRLF CRLF, so it closes like a header block without
    // being one.
    server.set("/garbage", {.body = "this is not HTTP at all\r\n\r\n", .rawBytesOnly = true});
    server.set("/error-page", {.status = 500, .body = "<html>broken</html>"});
    wrongName.set("/file", {.body = "data"});
    // A redirect from https to a plain http address, which the case below expects to be refused as
    // a bad address.
    server.set("/to-plain", {.status = 302, .location = "http://127.0.0.1:1/file"});

    struct Case {
        const char* name;
        std::string address;
        std::string caFile;
        int expected;
    };
    const std::string ca = TestCa::instance().caCertificate;
    // Some expected codes are named constants and others are literal numbers, compared exactly as
    // returned. The unknown-authority case uses /missing yet expects a TLS failure, because the
    // handshake fails before any 404 could be sent.
    const std::vector<Case> cases = {
        {"no address", "not an address", ca, kHttpGetBadAddress},
        {"other scheme", "ftp://127.0.0.1/file", ca, kHttpGetBadAddress},
        {"not found", server.url("/missing"), ca, kHttpGetNotOk},
        {"server error", server.url("/error-page"), ca, kHttpGetNotOk},
        {"not HTTP", server.url("/garbage"), ca, kHttpGetNoHeaders},
        {"body cut short", server.url("/short"), ca, -18},
        {"unknown authority", server.url("/missing"), TestCa::instance().otherCaCertificate, -60},
        {"name not in certificate", wrongName.url("/file"), ca, -60},
        {"redirect from https to http", server.url("/to-plain"), ca, kHttpGetBadAddress},
        {"refused", "https://127.0.0.1:" + std::to_string(closedPort()) + "/file", ca, -7},
    };
    // Each case gets a fresh folder holding an old setup.sh. The checks after the call show the
    // target kept its old text and gained no neighbour.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        testing::writeFile(dir.file("setup.sh"), "old installer");
        DownloadRequest request = trustingTestCa();
        request.caFile = test.caFile;
        EXPECT_EQ(httpGetFile(test.address, dir.file("setup.sh"), request), test.expected) << request.resultText;
        // Even failures must leave a readable result text.
        EXPECT_FALSE(request.resultText.empty());
        EXPECT_EQ(testing::readFile(dir.file("setup.sh")), "old installer");
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"setup.sh"});
    }
}

TEST(HttpGetFile, FollowsRedirects)
{
    HttpsTestServer server;
    // The relative Location is resolved against the same server. The file still lands under the
    // target name given, not under the redirect's name.
    server.set("/latest", {.status = 302, .location = "/dl/setup-2.sh"});
    server.set("/dl/setup-2.sh", {.body = "installer"});
    TempDir dir;
    DownloadRequest request = trustingTestCa();
    ASSERT_EQ(httpGetFile(server.url("/latest"), dir.file("setup.sh"), request), kHttpGetOk) << request.resultText;
    EXPECT_EQ(testing::readFile(dir.file("setup.sh")), "installer");
}

TEST(HttpGetFile, UnwritableTargetGivesMinusFour)
{
    HttpsTestServer server;
    server.set("/file", {.body = "data"});
    TempDir dir;
    // plain-file is a regular file, so nothing can be created at plain-file/setup.sh.
    testing::writeFile(dir.file("plain-file"), "");
    DownloadRequest request = trustingTestCa();
    EXPECT_EQ(httpGetFile(server.url("/file"), dir.file("plain-file/setup.sh"), request), kHttpGetCannotWrite);
    // The server saw no request, so the unwritable target is caught before connecting.
    EXPECT_EQ(server.requests("/file"), 0);
}

TEST(HttpGetFile, CancelEndsTheTransferAndNothingLands)
{
    HttpsTestServer server;
    // 2 MiB at 5 ms per 8 KiB makes 256 pieces and at least 1.28 s, so the transfer is still
    // running when the flag is set.
    server.set("/big", {.body = std::string(2 * 1024 * 1024, 'b'), .pause = std::chrono::milliseconds(5)});
    TempDir dir;
    std::atomic<bool> cancel{false};
    DownloadRequest request = trustingTestCa();
    request.cancel = &cancel;
    // The first progress report requests cancellation, so the transfer stops as soon as any data
    // has arrived.
    request.progress = [&](std::uint64_t, std::optional<std::uint64_t>) { cancel = true; };

    EXPECT_EQ(httpGetFile(server.url("/big"), dir.file("big"), request), -42);
    EXPECT_LT(request.received, 2u * 1024 * 1024);
    // The folder is empty: neither the partial download nor a target file is left.
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(HttpGetFile, FileNameIsTheLastPathSegment)
{
    // The name is the last path segment, with query and fragment ignored and percent escapes
    // decoded. It is empty for a trailing slash, no path, a dot-dot segment, a non-http scheme or
    // no scheme at all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://example.com/dl/setup.sh", "setup.sh"},
        {"https://example.com/dl/setup.sh?from=a/b#part", "setup.sh"},
        {"http://example.com/a%20b.sh", "a b.sh"},
        {"https://example.com/dl/", ""},
        {"https://example.com", ""},
        {"https://example.com/dl/..", ""},
        {"ftp://example.com/setup.sh", ""},
        {"setup.sh", ""},
    };
    for (const auto& [address, name] : cases)
        EXPECT_EQ(fileNameOfAddress(address), name) << address;
}

}  // namespace
}  // namespace velmora
