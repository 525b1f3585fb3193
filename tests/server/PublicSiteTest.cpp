// What a visitor of the public web site reaches, through the server's real handlers. The
// relay listener marks such connections; here the test marks them itself.
#include "support/ServerExchange.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora::testing {
namespace {

// Each test builds a fresh exchange whose profile already holds files in the private storage
// folder, the public folder and the web interface folder. Every request then marks its connection
// as arriving on the public site or the private one before it is run.
class PublicSiteTest : public ::testing::Test {
protected:
    PublicSiteTest()
    {
        const Profile& profile = m_exchange.profile;
        // The private file lets the rows check that the public site never reaches the private
        // storage folder, even with the account's own credentials.
        writeFile(profile.mappingDirMyStorage + "/private.txt", "private");
        // Lets "GET /node/" show that a folder request falls back to index.html.
        writeFile(profile.mappingDirPublicHtml + "/index.html", "welcome");
        writeFile(profile.mappingDirPublicHtml + "/p.txt", "public");
        writeFile(profile.authPath + "/main.html", "app");
        writeFile(profile.authPath + "/main.css", "style");
        // Public folders whose names merely contain "auth" or "public_html".
        std::filesystem::create_directories(profile.mappingDirPublicHtml + "/oauth");
        writeFile(profile.mappingDirPublicHtml + "/oauth/o.txt", "oauth file");
        std::filesystem::create_directories(profile.mappingDirPublicHtml + "/my.public_html");
        writeFile(profile.mappingDirPublicHtml + "/my.public_html/m.txt", "m file");
    }

    void setSharing(bool sharePublic)
    {
        // Set again before every row, so no row depends on the sharing setting that an earlier row
        // left behind.
        m_exchange.params->setParam("SharePublic", sharePublic ? "1" : "0");
    }

    std::string request(const std::string& head, bool publicSite)
    {
        // The site is set before the run, so each single-head exchange is judged as coming from
        // that site; the raw response text is returned.
        m_exchange.site = publicSite ? Site::Public : Site::Private;
        return m_exchange.run({head});
    }

    // Runs on the profile before the exchange is built; these share credentials are the ones the
    // test's share header sends.
    ServerExchange m_exchange{[](Profile& profile) {
        profile.shareId = "guest";
        profile.sharePass = "share-pw";
    }};
};

TEST_F(PublicSiteTest, AccessDecisions)
{
    // Two credential headers: the share pair set on the profile, and the exchange's own account.
    const std::string share = "Authorization: " + basicCredentials("guest", "share-pw") + "\r\n";
    const std::string account = "Authorization: " + basicCredentials(Exchange::kAccount, Exchange::kPassword) + "\r\n";
    struct Row {
        bool sharePublic;
        bool publicSite;
        std::string requestLine;
        std::string headers;
        int status;
        std::string bodyOrRealm;
    };
    // Each row gives the expected status. On a 401 the last field is the expected WWW-Authenticate
    // value; otherwise it is the expected body, and an empty string leaves the body unchecked, as
    // for HEAD and OPTIONS.
    const Row rows[] = {
        {false, true, "GET /node/index.html", "", 200, "welcome"},
        {false, true, "GET /node/", "", 200, "welcome"},                // index.htm falls back to index.html
        {false, true, "GET /node/MyStorage/private.txt", "", 404, ""},  // only the public folder is there
        {false, true, "GET /node/MyStorage/private.txt", account, 404, ""},
        {false, true, "PUT /node/new.txt", account + "Content-Length: 0\r\n", 403, ""},
        {false, true, "DELETE /node/p.txt", account, 403, ""},
        {false, true, "PROPFIND /node/", account + "Depth: 1\r\n", 404, ""},
        {true, true, "GET /node/p.txt", "", 401, "Basic realm=\"Enter Access ID and Pass\""},
        {true, true, "GET /node/p.txt", share, 200, "public"},
        {true, true, "GET /node/p.txt", account, 200, "public"},
        {true, false, "GET /node/MyStorage/private.txt", share, 401, "Basic realm=\"Enter Your email and Pass\""},
        {true, false, "GET /node/MyStorage/private.txt", account, 200, "private"},
        // Only the web interface folder itself is open to every visitor while sharing is on.
        {true, true, "GET /node/.auth/main.css", "", 200, "style"},
        {true, true, "HEAD /node/.auth/main.css", "", 200, ""},
        {true, true, "GET /node/oauth/o.txt", "", 401, "Basic realm=\"Enter Access ID and Pass\""},
        {true, true, "GET /node/public_html/oauth/o.txt", "", 401, "Basic realm=\"Enter Access ID and Pass\""},
        {true, true, "GET /node/oauth/o.txt", share, 200, "oauth file"},
        {true, true, "GET /node/my.public_html/m.txt", "", 401, "Basic realm=\"Enter Access ID and Pass\""},
        {false, true, "GET /node/oauth/o.txt", "", 200, "oauth file"},
        {false, true, "GET /node/my.public_html/m.txt", "", 200, "m file"},
        // The public site never writes, the web interface folder included.
        {false, true, "PUT /node/.auth/main.css", account + "Content-Length: 0\r\n", 403, ""},
        {false, true, "OPTIONS /node/", "", 200, ""},
    };
    for (const auto& row : rows) {
        setSharing(row.sharePublic);
        // The empty line after the headers ends the head, so every request is complete and has no
        // body.
        const ParsedResponse answer = parseResponse(request(row.requestLine + " HTTP/1.1\r\n" + row.headers + "\r\n", row.publicSite));
        const std::string what = row.requestLine + (row.publicSite ? " (public site)" : " (local)");
        // The status code starts after "HTTP/1.1 ": in "HTTP/1.1 403 Forbidden", the nine
        // characters before it leave "403" at offsets 9 to 11.
        EXPECT_EQ(answer.statusLine.substr(9, 3), std::to_string(row.status)) << what;
        if (row.status == 401) {
            EXPECT_EQ(answer.header("WWW-Authenticate"), row.bodyOrRealm) << what;
        } else if (!row.bodyOrRealm.empty()) {
            EXPECT_EQ(answer.body, row.bodyOrRealm) << what;
        }
    }
    // The refused PUT must not have created the file, and the refused DELETE must have left the
    // public file in place.
    EXPECT_FALSE(std::filesystem::exists(m_exchange.profile.mappingDirPublicHtml + "/new.txt"));
    EXPECT_TRUE(std::filesystem::exists(m_exchange.profile.mappingDirPublicHtml + "/p.txt"));
}

}  // namespace
}  // namespace velmora::testing
