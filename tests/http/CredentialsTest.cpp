/*
 * These tests drive identify() through a fixture that holds one ServerParams and one HttpRequest.
 * Each case sets the configured identities, the SharePublic and LimitDisclosure flags, publicSite
 * and the request headers, then reads back the Identity. They check which identity each pair of
 * credentials yields and where the credentials are read from: the authorization header, or the
 * sessid cookie when that header is absent. They also cover the size limits, how proof of
 * credentials carries to a connection's later requests, and the whole-string comparison done by
 * constantTimeEquals.
 */
#include "http/Base64.h"
#include "http/Credentials.h"
#include "http/HttpRequest.h"
#include "http/ServerParams.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

constexpr const char* kAccount = "me@example.com";
constexpr const char* kPassword = "secret-pass";

// Builds a Basic authorization value from the raw "user:password" text; for example, user "a" and
// password "b" give "Basic YTpi".
std::string basic(const std::string& user, const std::string& password)
{
    return "Basic " + Base64::encode(user + ":" + password);
}

class CredentialsTest : public ::testing::Test {
protected:
    // Gives the account, share and limit identities distinct passwords, so a password from the
    // wrong identity can never match by accident; both flags start off.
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

    // The flags are stored as the text parameters "0" or "1" and are rewritten before every table
    // case.
    void setFlags(int sharePublic, int limitDisclosure)
    {
        m_params.setParam("SharePublic", std::to_string(sharePublic));
        m_params.setParam("LimitDisclosure", std::to_string(limitDisclosure));
    }

    // m_request is kept between calls within a test, so whatever a check leaves on the request is
    // still there for the next check.
    Identity check() const { return identify(m_params, m_request); }

    ServerParams m_params;
    HttpRequest m_request;
};


// The share and disclosure IDs prove something only on the public site while their
// setting is on; anywhere else they are a wrong guess.
TEST_F(CredentialsTest, IdentitiesAndWhereTheyAreValid)
{
    using enum Identity;
    struct Case {
        const char* user;
        const char* password;
        bool publicSite;
        int sharePublic;
        int limitDisclosure;
        Identity expected;
    };
    // Account is accepted everywhere, and user and password are compared case-sensitively. Share
    // needs both publicSite and SharePublic=1, and Disclosure needs publicSite and
    // LimitDisclosure=1. Pairing one identity's user with another identity's password always
    // fails.
    const Case cases[] = {
        {kAccount, kPassword, false, 0, 0, Account},
        {kAccount, kPassword, true, 1, 1, Account},
        {"Me@example.com", kPassword, false, 0, 0, WrongCredentials},
        {kAccount, "Secret-pass", false, 0, 0, WrongCredentials},

        {"guest", "share-pw", true, 1, 0, Share},
        {"guest", "share-pw", false, 1, 1, WrongCredentials},
        {"guest", "share-pw", true, 0, 1, WrongCredentials},
        {"guest", kPassword, true, 1, 1, WrongCredentials},

        {"viewer", "limit-pw", true, 0, 1, Disclosure},
        {"viewer", "limit-pw", true, 1, 0, WrongCredentials},
        {"viewer", "limit-pw", false, 0, 1, WrongCredentials},
        {"viewer", "share-pw", true, 1, 1, WrongCredentials},
    };
    for (const Case& c : cases) {
        setFlags(c.sharePublic, c.limitDisclosure);
        m_request.publicSite = c.publicSite;
        // The header map is replaced as a whole, so nothing from the previous case lingers.
        m_request.headers = {{"authorization", basic(c.user, c.password)}};
        EXPECT_EQ(check(), c.expected) << c.user << ":" << c.password << " publicSite=" << c.publicSite
                                       << " SharePublic=" << c.sharePublic << " LimitDisclosure=" << c.limitDisclosure;
    }
}

TEST_F(CredentialsTest, WhereTheCredentialsAreRead)
{
    const std::string encoded = Base64::encode(std::string(kAccount) + ":" + kPassword);
    const std::string wrong = Base64::encode(std::string(kAccount) + ":nope");
    struct Case {
        RequestHeaders headers;
        Identity expected;
    };
    constexpr Identity Account = Identity::Account;
    constexpr Identity Wrong = Identity::WrongCredentials;
    constexpr Identity Anonymous = Identity::Anonymous;
    // No credentials give Anonymous. The scheme word is matched without regard to case, while any
    // other scheme or a missing payload is refused. A present header outranks the cookie. The
    // cookie name must be exactly sessid, although blanks and tabs around it are allowed. Only the
    // first sessid cookie counts, even when it is empty.
    const Case cases[] = {
        {{}, Anonymous},
        {{{"authorization", "Basic " + encoded}}, Account},
        {{{"authorization", "BASIC " + encoded}}, Account},
        {{{"authorization", "basic " + encoded}}, Account},
        {{{"authorization", "Bearer " + encoded}}, Wrong},
        {{{"authorization", "Basic"}}, Wrong},
        {{{"authorization", "Basic " + Base64::encode(kAccount)}}, Wrong},  // no ":"
        // A present authorization header decides, whatever the cookie holds.
        {{{"authorization", "Basic " + wrong}, {"cookie", "sessid=" + encoded}}, Wrong},
        {{{"authorization", "Digest x"}, {"cookie", "sessid=" + encoded}}, Wrong},
        {{{"cookie", "sessid=" + encoded}}, Account},
        {{{"cookie", "lang=ja; sessid=" + encoded}}, Account},
        {{{"cookie", "lang=ja;  sessid\t=" + encoded + "; x=1"}}, Account},
        {{{"cookie", "Sessid=" + encoded}}, Anonymous},
        {{{"cookie", "mysessid=" + encoded}}, Anonymous},
        {{{"cookie", "sessid=; sessid=" + encoded}}, Anonymous},  // the first one named sessid decides
        {{{"cookie", "sessid=" + wrong + "; sessid=" + encoded}}, Wrong},
        {{{"cookie", "lang=ja"}}, Anonymous},
    };
    for (const Case& c : cases) {
        m_request.headers = c.headers;
        // The value of the first header in the map labels a failure.
        const auto first = c.headers.empty() ? std::string("(none)") : c.headers.begin()->second;
        EXPECT_EQ(check(), c.expected) << first;
    }
}

TEST_F(CredentialsTest, PasswordKeepsEverythingAfterTheFirstColon)
{
    // Splitting at the first colon leaves kAccount as the user and "pa:ss:" as the password.
    m_params.password = "pa:ss:";
    m_request.headers = {{"authorization", basic(kAccount, "pa:ss:")}};
    EXPECT_EQ(check(), Identity::Account);
}

// Header values arrive as the client sent them: a "+" of the Base64 text is a "+", and a
// space in its place is no Base64 at all. The cookie may come percent-encoded.
TEST_F(CredentialsTest, BaseSixtyFourArrivesAsSent)
{
    // This password is chosen so that its encoding contains a '+', which the assertion below
    // confirms.
    m_params.password = "p?>";
    const std::string header = basic(kAccount, "p?>");
    ASSERT_NE(header.find('+'), std::string::npos);
    m_request.headers = {{"authorization", header}};
    EXPECT_EQ(check(), Identity::Account);

    std::string spaced = header;
    // The decoder skips the blank, so the following bits shift and the password no longer matches.
    spaced[spaced.find('+')] = ' ';
    m_request.headers = {{"authorization", spaced}};
    EXPECT_EQ(check(), Identity::WrongCredentials);

    // Removes the six characters of "Basic ", leaving only the Base64 text.
    const std::string encoded = header.substr(6);
    std::string escaped;
    // Only '+' and '=' are percent-escaped; the cookie still has to be accepted, so it must be
    // percent-decoded before the Base64 is decoded.
    for (const char c : encoded)
        escaped += c == '+' ? std::string("%2B") : c == '=' ? std::string("%3D") : std::string(1, c);
    for (const std::string& cookie : {encoded, escaped}) {
        m_request.headers = {{"cookie", "sessid=" + cookie}};
        EXPECT_EQ(check(), Identity::Account) << cookie;
    }
    // An invalid escape is refused as wrong credentials rather than treated as if no cookie were
    // present.
    m_request.headers = {{"cookie", "sessid=%zz" + encoded}};
    EXPECT_EQ(check(), Identity::WrongCredentials);
}

TEST_F(CredentialsTest, OversizedCredentialsAreRefusedUndecoded)
{
    // Bytes outside the Base64 alphabet would be skipped by the decoder, so only the size
    // limit can refuse these otherwise valid credentials.
    const std::string encoded = Base64::encode(std::string(kAccount) + ":" + kPassword);
    // The padding with '!' is skipped by the decoder, so atLimit still decodes to valid
    // credentials while measuring exactly kMaxEncodedCredentials characters. This requires
    // encoded.size() to be no more than that limit.
    const std::string atLimit = encoded + std::string(kMaxEncodedCredentials - encoded.size(), '!');
    const std::string overLimit = atLimit + "!";

    for (const char* name : {"authorization", "cookie"}) {
        // Both prefixes pass at the limit, so the limit counts only the text after "Basic " or
        // "sessid=".
        const std::string prefix = name == std::string("cookie") ? "sessid=" : "Basic ";
        m_request.headers = {{name, prefix + atLimit}};
        EXPECT_EQ(check(), Identity::Account) << name;
        m_request.headers = {{name, prefix + overLimit}};
        EXPECT_EQ(check(), Identity::WrongCredentials) << name;
    }
}

TEST_F(CredentialsTest, OversizedUserOrPasswordIsRefused)
{
    // A password exactly kMaxCredentialPart long is accepted. One more byte is refused even though
    // it equals the configured password.
    m_params.password = std::string(kMaxCredentialPart, 'p');
    m_request.headers = {{"authorization", basic(kAccount, m_params.password)}};
    EXPECT_EQ(check(), Identity::Account);

    m_params.password += 'p';
    m_request.headers = {{"authorization", basic(kAccount, m_params.password)}};
    EXPECT_EQ(check(), Identity::WrongCredentials);
}

// A connection's proven credentials speak only for the same text and the same account:
// a changed password, or other credentials on the same connection, are checked afresh.
TEST_F(CredentialsTest, ProvenCredentialsHoldOnlyForTheirTextAndAccount)
{
    const std::string proven = basic(kAccount, kPassword);
    m_request.headers = {{"authorization", proven}};
    EXPECT_EQ(check(), Identity::Account);
    // reset() stands in for the connection moving on to its next request; the headers are set
    // again afterwards.
    m_request.reset();
    m_request.headers = {{"authorization", proven}};
    EXPECT_EQ(check(), Identity::Account);  // recognised on the connection's next request

    m_request.headers = {{"authorization", basic(kAccount, "nope")}};
    EXPECT_EQ(check(), Identity::WrongCredentials);
    m_request.headers = {{"authorization", basic("guest", "share-pw")}};
    EXPECT_EQ(check(), Identity::WrongCredentials);  // not the account, and not on the public site

    // Changing the configured password makes the earlier proven text fail, and only the new pair
    // is accepted.
    m_params.password = "changed";
    m_request.headers = {{"authorization", proven}};
    EXPECT_EQ(check(), Identity::WrongCredentials);
    m_request.headers = {{"authorization", basic(kAccount, "changed")}};
    EXPECT_EQ(check(), Identity::Account);
}

TEST_F(CredentialsTest, UnconfiguredIdentityMatchesNothing)
{
    // With sharing on but no share ID set, a bare ":" must not open the public site.
    setFlags(1, 1);
    // All four share and limit values are empty, so basic("", "") encodes a lone ":", which would
    // match them if empty values counted.
    m_params.setParam("ShareID", "");
    m_params.setParam("SharePass", "");
    m_params.setParam("LimitAuthID", "");
    m_params.setParam("LimitAuthPass", "");
    m_request.publicSite = true;
    m_request.headers = {{"authorization", basic("", "")}};
    EXPECT_EQ(check(), Identity::WrongCredentials);
}

// Strings of different lengths differ, and an embedded NUL byte counts as part of the string, so
// the comparison does not stop at a terminator.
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
