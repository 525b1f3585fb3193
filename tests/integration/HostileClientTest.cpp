// What a hostile client tries against the real server once the ordinary paths are shut:
// side doors to files no method may reach, and requests that reach a handler in a shape
// it was not written for.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora::testing {
namespace {

class HostileClientTest : public SharedServerTest {
protected:
    static std::string account()
    {
        return "Authorization: " + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n";
    }
    static ParsedResponse raw(const std::string& method, const std::string& target, const std::string& headers = "",
                              const std::string& body = "")
    {
        RawClient client(s_server->port());
        client.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers
                    + (body.empty() ? std::string() : "Content-Length: " + std::to_string(body.size()) + "\r\n")
                    + "\r\n" + body);
        return parseResponse(client.readResponse());
    }
    static std::string status(const ParsedResponse& response) { return response.statusLine.substr(9, 3); }
    // Adds a share link with the account's credentials; its code.
    static std::string addTicket(const std::string& path)
    {
        const std::string body = raw("GET", "/node/do?action=sys.ticket.add&path=" + path, account()).body;
        const std::string key = "\"ticketcode\":\"";
        const auto at = body.find(key);
        EXPECT_NE(at, std::string::npos) << body;
        return at == std::string::npos ? std::string() : body.substr(at + key.size(), 16);
    }

};

// Where the file system keeps no extended attributes, dead properties live in a hidden file
// of each folder. Neither the whole-disk path nor a share link of its folder serves it.
TEST_F(HostileClientTest, PropertySidecarIsServedByNoSideDoor)
{
    std::filesystem::create_directories(storage() + "/shared");
    writeFile(storage() + "/shared/._dav-properties", "SIDECAR");
    writeFile(storage() + "/shared/in.txt", "inside");

    const ParsedResponse drive = raw("GET", "/node/_file" + storage() + "/shared/._dav-properties", account());
    EXPECT_EQ(drive.body.find("SIDECAR"), std::string::npos) << drive.statusLine;

    const std::string folder = addTicket("/node/MyStorage/shared/");
    const std::string file = addTicket("/node/MyStorage/shared/._dav-properties");
    struct Case {
        const char* method;
        std::string link;
        const char* status;
    };
    const Case cases[] = {
        {"GET", folder + "/in.txt", "200"},  // the link itself works
        {"GET", folder + "/._dav-properties", "404"},
        {"HEAD", folder + "/._dav-properties", "404"},
        {"GET", folder + "/%2e_dav-properties", "404"},
        {"GET", file, "404"},
    };
    for (const Case& c : cases) {
        const ParsedResponse response = raw(c.method, "/node/@vn.ticket.get/" + c.link);
        EXPECT_EQ(status(response), c.status) << c.method << " " << c.link;
        EXPECT_EQ(response.body.find("SIDECAR"), std::string::npos) << c.link;
    }
    EXPECT_EQ(readFile(storage() + "/shared/._dav-properties"), "SIDECAR");
}

// A form whose type names no boundary cannot be split into its files; answering it as a
// stored upload would tell the client its files arrived.
TEST_F(HostileClientTest, MultipartUploadWithoutBoundaryIsRefused)
{
    const std::string part = "--zz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"lost.txt\"\r\n\r\n"
                             "content\r\n--zz--\r\n";
    for (const std::string type : {"multipart/form-data", "multipart/form-data; boundary=", "multipart/form-data; boundary=\"\""}) {
        const ParsedResponse response = raw("POST", "/node/MyStorage/", account() + "Content-Type: " + type + "\r\n", part);
        EXPECT_EQ(status(response), "400") << type;
    }
    EXPECT_FALSE(std::filesystem::exists(storage() + "/lost.txt"));
    // The same form with its boundary is stored.
    EXPECT_EQ(status(raw("POST", "/node/MyStorage/", account() + "Content-Type: multipart/form-data; boundary=zz\r\n", part)),
              "200");
    EXPECT_EQ(readFile(storage() + "/lost.txt"), "content");
}

// Lines ended by a bare LF (a hand-typed request through a plain socket tool) are answered
// 400 as soon as the request line is in, rather than with a time-out long after.
TEST_F(HostileClientTest, RequestLineWithBareLineFeedIsRefusedAtOnce)
{
    RawClient client(s_server->port());
    client.send("GET /node/public_html/ HTTP/1.0\n\n");
    EXPECT_EQ(parseResponse(client.readResponse(std::chrono::seconds(5))).statusLine, "HTTP/1.0 400 Bad Request");
}

}  // namespace
}  // namespace velmora::testing
