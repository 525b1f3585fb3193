#include "http/Base64.h"
#include "http/Credentials.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/ServerParams.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

constexpr const char* kAccount = "me@example.com";
constexpr const char* kPassword = "secret-pass";

std::string basic(const std::string& user, const std::string& password)
{
    return "Basic " + Base64::encode(user + ":" + password);
}

class CredentialsTest : public ::testing::Test {
protected:
    CredentialsTest()
    {
        m_params.account = kAccount;
        m_params.password = kPassword;
        m_params.setParam("ShareID", "guest");
        m_params.setParam("SharePass", "share-pw");
        m_params.setParam("LimitAuthID", "viewer");
        m_params.setParam("LimitAuthPass", "limit-pw");
        setFlags(0, 0);
    }

    void setFlags(int sharePublic, int limitDisclosure)
    {
        m_params.setParam("SharePublic", std::to_string(sharePublic));
        m_params.setParam("LimitDisclosure", std::to_string(limitDisclosure));
    }

    // The realm of the 401 answer, or "allowed" when the request passed untouched.
    std::string check(AcceptedIdentities accepted = AcceptedIdentities::AccountShareOrDisclosure)
    {
        m_response = HttpResponse{};
        if (checkCredentials(m_params, m_request, m_response, accepted)) {
            EXPECT_EQ(m_response.status, 200);
            EXPECT_TRUE(m_response.headers.empty());
            return "allowed";
        }
        EXPECT_EQ(m_response.status, 401);
        const std::string* realm = m_response.headers.find("WWW-Authenticate");
        return realm ? *realm : "401 without WWW-Authenticate";
    }

    ServerParams m_params;
    HttpRequest m_request;
    HttpResponse m_response;
};

const std::string kEmailRealm = "Basic realm=\"Enter Your email and Pass\"";
const std::string kAccessRealm = "Basic realm=\"Enter Access ID and Pass\"";

TEST_F(CredentialsTest, AccessDecisions)
{
    using enum AcceptedIdentities;
    struct Case {
        const char* user;
        const char* password;
        bool publicSite;
        int sharePublic;
        int limitDisclosure;
        AcceptedIdentities accepted;
        std::string expected;
    };
    const Case cases[] = {
        {kAccount, kPassword, false, 0, 0, AccountOnly, "allowed"},
        {kAccount, kPassword, true, 1, 1, AccountOnly, "allowed"},
        {kAccount, kPassword, true, 1, 1, AccountShareOrDisclosure, "allowed"},
        {"Me@example.com", kPassword, false, 0, 0, AccountShareOrDisclosure, kEmailRealm},
        {kAccount, "Secret-pass", false, 0, 0, AccountShareOrDisclosure, kEmailRealm},

        {"guest", "share-pw", true, 1, 0, AccountShareOrDisclosure, "allowed"},
        {"guest", "share-pw", false, 1, 1, AccountShareOrDisclosure, kEmailRealm},
        {"guest", "share-pw", true, 0, 1, AccountShareOrDisclosure, kEmailRealm},
        {"guest", "share-pw", true, 1, 1, AccountOnly, kEmailRealm},
        {"guest", kPassword, true, 1, 1, AccountShareOrDisclosure, kAccessRealm},

        {"viewer", "limit-pw", true, 0, 1, AccountShareOrDisclosure, "allowed"},
        {"viewer", "limit-pw", true, 1, 0, AccountShareOrDisclosure, kAccessRealm},
        {"viewer", "limit-pw", false, 0, 1, AccountShareOrDisclosure, kEmailRealm},
        {"viewer", "limit-pw", true, 1, 1, AccountOnly, kEmailRealm},
        {"viewer", "share-pw", true, 1, 1, AccountShareOrDisclosure, kAccessRealm},
    };
    for (const Case& c : cases) {
        setFlags(c.sharePublic, c.limitDisclosure);
        m_request.publicSite = c.publicSite;
        m_request.headers = {{"authorization", basic(c.user, c.password)}};
        EXPECT_EQ(check(c.accepted), c.expected)
            << c.user << ":" << c.password << " publicSite=" << c.publicSite << " SharePublic=" << c.sharePublic
            << " LimitDisclosure=" << c.limitDisclosure << " accountOnly=" << (c.accepted == AccountOnly);
    }
}

TEST_F(CredentialsTest, WhereTheCredentialsAreRead)
{
    const std::string encoded = Base64::encode(std::string(kAccount) + ":" + kPassword);
    const std::string wrong = Base64::encode(std::string(kAccount) + ":nope");
    struct Case {
        std::map<std::string, std::string> headers;
        bool allowed;
    };
    const Case cases[] = {
        {{}, false},
        {{{"authorization", "Basic " + encoded}}, true},
        {{{"authorization", "BASIC " + encoded}}, true},
        {{{"authorization", "basic " + encoded}}, true},
        {{{"authorization", "Bearer " + encoded}}, false},
        {{{"authorization", "Basic"}}, false},
        {{{"authorization", "Basic " + Base64::encode(kAccount)}}, false},  // no ":"
        // A present authorization header decides, whatever the cookie holds.
        {{{"authorization", "Basic " + wrong}, {"cookie", "sessid=" + encoded}}, false},
        {{{"authorization", "Digest x"}, {"cookie", "sessid=" + encoded}}, false},
        {{{"cookie", "sessid=" + encoded}}, true},
        {{{"cookie", "lang=ja; sessid=" + encoded}}, true},
        {{{"cookie", "lang=ja;  sessid\t=" + encoded + "; x=1"}}, true},
        {{{"cookie", "Sessid=" + encoded}}, false},
        {{{"cookie", "mysessid=" + encoded}}, false},
        {{{"cookie", "sessid=; sessid=" + encoded}}, false},  // the first one named sessid decides
        {{{"cookie", "sessid=" + wrong + "; sessid=" + encoded}}, false},
        {{{"cookie", "lang=ja"}}, false},
    };
    for (const Case& c : cases) {
        m_request.headers = c.headers;
        const auto first = c.headers.empty() ? std::string("(none)") : c.headers.begin()->second;
        EXPECT_EQ(check(), c.allowed ? "allowed" : kEmailRealm) << first;
    }
}

TEST_F(CredentialsTest, PasswordKeepsEverythingAfterTheFirstColon)
{
    m_params.password = "pa:ss:";
    m_request.headers = {{"authorization", basic(kAccount, "pa:ss:")}};
    EXPECT_EQ(check(), "allowed");
}

// The head is percent-decoded before it is split, so the "+" of Base64 arrives as a space.
TEST_F(CredentialsTest, PlusTurnedIntoASpaceByTheRequestDecodingStillCounts)
{
    m_params.password = "p?>";
    const std::string header = basic(kAccount, "p?>");
    ASSERT_NE(header.find('+'), std::string::npos);
    m_request.headers = {{"authorization", header}};
    EXPECT_EQ(check(), "allowed");

    std::string asReceived = header;
    asReceived[asReceived.find('+')] = ' ';
    m_request.headers = {{"authorization", asReceived}};
    EXPECT_EQ(check(), "allowed");
}

TEST_F(CredentialsTest, OversizedCredentialsAreRefusedUndecoded)
{
    // Bytes outside the Base64 alphabet would be skipped by the decoder, so only the size
    // limit can refuse these otherwise valid credentials.
    const std::string encoded = Base64::encode(std::string(kAccount) + ":" + kPassword);
    const std::string atLimit = encoded + std::string(kMaxEncodedCredentials - encoded.size(), '!');
    const std::string overLimit = atLimit + "!";

    for (const char* name : {"authorization", "cookie"}) {
        const std::string prefix = name == std::string("cookie") ? "sessid=" : "Basic ";
        m_request.headers = {{name, prefix + atLimit}};
        EXPECT_EQ(check(), "allowed") << name;
        m_request.headers = {{name, prefix + overLimit}};
        EXPECT_EQ(check(), kEmailRealm) << name;
    }
}

TEST_F(CredentialsTest, OversizedUserOrPasswordIsRefused)
{
    m_params.password = std::string(kMaxCredentialPart, 'p');
    m_request.headers = {{"authorization", basic(kAccount, m_params.password)}};
    EXPECT_EQ(check(), "allowed");

    m_params.password += 'p';
    m_request.headers = {{"authorization", basic(kAccount, m_params.password)}};
    EXPECT_EQ(check(), kEmailRealm);
}

TEST_F(CredentialsTest, UnconfiguredIdentityMatchesNothing)
{
    // With sharing on but no share ID set, a bare ":" must not open the public site.
    setFlags(1, 1);
    m_params.setParam("ShareID", "");
    m_params.setParam("SharePass", "");
    m_params.setParam("LimitAuthID", "");
    m_params.setParam("LimitAuthPass", "");
    m_request.publicSite = true;
    m_request.headers = {{"authorization", basic("", "")}};
    EXPECT_EQ(check(), kAccessRealm);
}

TEST_F(CredentialsTest, LiveSessionStandsInForCredentials)
{
    m_params.sessions().createSession("live", 300)->setValue(kSessionIdentity, "account");
    m_params.sessions().createSession("stale", -1)->setValue(kSessionIdentity, "account");  // expired at its first lookup

    const std::pair<const char*, bool> cases[] = {{"live", true}, {"stale", false}, {"unknown", false}, {"", false}};
    for (const auto& [id, allowed] : cases) {
        m_request.sessionId = id;
        m_response = HttpResponse{};
        EXPECT_EQ(checkSessionOrCredentials(m_params, m_request, m_response, AcceptedIdentities::AccountOnly), allowed)
            << id;
        EXPECT_EQ(m_response.status, allowed ? 200 : 401) << id;
    }
    EXPECT_EQ(m_params.sessions().findSession("stale"), nullptr);

    // An expired session falls back to the credentials.
    m_request.sessionId = "stale";
    m_request.headers = {{"authorization", basic(kAccount, kPassword)}};
    EXPECT_TRUE(checkSessionOrCredentials(m_params, m_request, m_response, AcceptedIdentities::AccountOnly));
}

TEST_F(CredentialsTest, SessionsCountOnlyWhereTheirIdentityWould)
{
    setFlags(1, 0);
    m_params.sessions().createSession("visitor", 300)->setValue(kSessionIdentity, "share");
    m_params.sessions().createSession("anonymous", 300);
    struct Case {
        const char* id;
        bool publicSite;
        AcceptedIdentities accepted;
        bool allowed;
    };
    const Case cases[] = {
        {"visitor", true, AcceptedIdentities::AccountShareOrDisclosure, true},
        {"visitor", false, AcceptedIdentities::AccountShareOrDisclosure, false},
        {"visitor", true, AcceptedIdentities::AccountOnly, false},
        {"anonymous", true, AcceptedIdentities::AccountShareOrDisclosure, false},
    };
    for (const auto& c : cases) {
        m_request.sessionId = c.id;
        m_request.publicSite = c.publicSite;
        m_response = HttpResponse{};
        EXPECT_EQ(checkSessionOrCredentials(m_params, m_request, m_response, c.accepted), c.allowed) << c.id;
    }
}

TEST_F(CredentialsTest, TrailingPlusAndClientBlanks)
{
    m_params.password = "pw>";
    ASSERT_EQ(Base64::encode(std::string(kAccount) + ":pw>"), "bWVAZXhhbXBsZS5jb206cHc+");
    m_request.headers["authorization"] = "Basic bWVAZXhhbXBsZS5jb206cHc ";
    EXPECT_EQ(check(), "allowed");
    m_request.headers["authorization"] = "Basic bWVAZXhhbXBsZS5jb206cHc   ";
    EXPECT_EQ(check(), "allowed");
    m_request.headers["authorization"] = "Basic bWVAZXhhbXBsZS5jb206cHc";
    EXPECT_EQ(check(), kEmailRealm);
}

TEST(ConstantTimeEquals, ComparesWholeSecrets)
{
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "ab"));
    EXPECT_FALSE(constantTimeEquals("", std::string_view("\0", 1)));
}

}  // namespace
}  // namespace velmora
