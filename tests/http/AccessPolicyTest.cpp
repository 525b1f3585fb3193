#include "http/AccessPolicy.h"

#include "http/Base64.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/PathTarget.h"
#include "http/ServerParams.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>

namespace velmora {
namespace {

// The settings that change answers: the listener, and the two sharing switches.
struct Mode {
    const char* name;
    SiteSettings settings;
};
constexpr std::array<Mode, 5> kModes = {{
    {"local", {false, false, false}},
    {"local, sharing and disclosure on", {false, true, true}},
    {"public site", {true, false, false}},
    {"public site, SharePublic", {true, true, false}},
    {"public site, LimitDisclosure", {true, false, true}},
}};

constexpr std::array<Identity, 5> kIdentities = {Identity::Anonymous, Identity::WrongCredentials, Identity::Share,
                                                 Identity::Disclosure, Identity::Account};
constexpr std::array<Area, 6> kAreas = {Area::Private, Area::Public, Area::WebInterface,
                                        Area::Drive,   Area::ShareLink, Area::System};
constexpr std::array<Operation, 8> kOperations = {Operation::Options, Operation::Read,  Operation::List,
                                                  Operation::Inspect, Operation::Upload, Operation::Write,
                                                  Operation::SignIn,  Operation::Administer};

char letterOf(Identity identity)
{
    switch (identity) {
    case Identity::Account: return 'A';
    case Identity::Share: return 'S';
    case Identity::Disclosure: return 'D';
    default: return '-';
    }
}

// Who may do what, one line per area and operation, one cell per mode of kModes:
// "*" anyone without credentials, "403" nobody, otherwise the identities admitted
// (A account, S share ID, D disclosure ID); everyone else is asked for credentials.
struct Row {
    Area area;
    Operation operation;
    std::array<const char*, 5> cells;
};
const Row kExpected[] = {
    {Area::Private, Operation::Options, {"*", "*", "*", "*", "*"}},
    {Area::Private, Operation::Read, {"A", "A", "A", "AS", "AD"}},
    {Area::Private, Operation::List, {"A", "A", "A", "AS", "AD"}},
    {Area::Private, Operation::Inspect, {"A", "A", "A", "AS", "AD"}},
    {Area::Private, Operation::Upload, {"A", "A", "A", "AS", "AD"}},
    {Area::Private, Operation::Write, {"A", "A", "403", "403", "403"}},
    {Area::Private, Operation::SignIn, {"A", "A", "A", "AS", "AD"}},
    {Area::Private, Operation::Administer, {"A", "A", "A", "A", "A"}},

    {Area::Public, Operation::Options, {"*", "*", "*", "*", "*"}},
    {Area::Public, Operation::Read, {"*", "A", "*", "AS", "*"}},
    {Area::Public, Operation::List, {"*", "A", "*", "AS", "AD"}},
    {Area::Public, Operation::Inspect, {"A", "A", "A", "AS", "AD"}},
    {Area::Public, Operation::Upload, {"A", "A", "A", "AS", "AD"}},
    {Area::Public, Operation::Write, {"A", "A", "403", "403", "403"}},
    {Area::Public, Operation::SignIn, {"A", "A", "A", "AS", "AD"}},
    {Area::Public, Operation::Administer, {"A", "A", "A", "A", "A"}},

    {Area::WebInterface, Operation::Options, {"*", "*", "*", "*", "*"}},
    {Area::WebInterface, Operation::Read, {"*", "*", "*", "*", "*"}},
    {Area::WebInterface, Operation::List, {"*", "A", "*", "*", "AD"}},
    {Area::WebInterface, Operation::Inspect, {"A", "A", "A", "AS", "AD"}},
    {Area::WebInterface, Operation::Upload, {"403", "403", "403", "403", "403"}},
    {Area::WebInterface, Operation::Write, {"403", "403", "403", "403", "403"}},
    {Area::WebInterface, Operation::SignIn, {"A", "A", "A", "AS", "AD"}},
    {Area::WebInterface, Operation::Administer, {"A", "A", "A", "A", "A"}},

    {Area::Drive, Operation::Options, {"*", "*", "*", "*", "*"}},
    {Area::Drive, Operation::Read, {"A", "A", "A", "A", "A"}},
    {Area::Drive, Operation::List, {"A", "A", "A", "A", "A"}},
    {Area::Drive, Operation::Inspect, {"A", "A", "A", "A", "A"}},
    {Area::Drive, Operation::Upload, {"A", "A", "403", "403", "403"}},
    {Area::Drive, Operation::Write, {"A", "A", "403", "403", "403"}},
    {Area::Drive, Operation::SignIn, {"A", "A", "A", "A", "A"}},
    {Area::Drive, Operation::Administer, {"A", "A", "A", "A", "A"}},

    {Area::ShareLink, Operation::Options, {"*", "*", "*", "*", "*"}},
    {Area::ShareLink, Operation::Read, {"*", "*", "*", "*", "*"}},
    {Area::ShareLink, Operation::List, {"*", "*", "*", "*", "*"}},
    {Area::ShareLink, Operation::Inspect, {"A", "A", "A", "A", "A"}},
    {Area::ShareLink, Operation::Upload, {"403", "403", "403", "403", "403"}},
    {Area::ShareLink, Operation::Write, {"403", "403", "403", "403", "403"}},
    {Area::ShareLink, Operation::SignIn, {"A", "A", "A", "AS", "AD"}},
    {Area::ShareLink, Operation::Administer, {"A", "A", "A", "A", "A"}},

    {Area::System, Operation::Options, {"*", "*", "*", "*", "*"}},
    {Area::System, Operation::Read, {"*", "*", "*", "*", "*"}},
    {Area::System, Operation::List, {"A", "A", "A", "A", "A"}},
    {Area::System, Operation::Inspect, {"A", "A", "A", "A", "A"}},
    {Area::System, Operation::Upload, {"A", "A", "A", "A", "A"}},
    {Area::System, Operation::Write, {"A", "A", "A", "A", "A"}},
    {Area::System, Operation::SignIn, {"A", "A", "A", "AS", "AD"}},
    {Area::System, Operation::Administer, {"A", "A", "A", "A", "A"}},
};

TEST(AccessPolicy, EveryCellOfTheTable)
{
    std::map<std::pair<Area, Operation>, const Row*> rows;
    for (const Row& row : kExpected)
        rows[{row.area, row.operation}] = &row;
    int cells = 0;
    for (const Area area : kAreas) {
        for (const Operation operation : kOperations) {
            const auto found = rows.find({area, operation});
            ASSERT_NE(found, rows.end()) << "no expectation for area " << int(area) << " operation " << int(operation);
            for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
                const std::string expected = found->second->cells[mode];
                for (const Identity identity : kIdentities) {
                    ++cells;
                    const AccessDecision decision = decideAccess(identity, area, operation, kModes[mode].settings);
                    const std::string where = "area " + std::to_string(int(area)) + ", operation "
                                              + std::to_string(int(operation)) + ", " + kModes[mode].name
                                              + ", identity " + std::to_string(int(identity));
                    if (expected == "*") {
                        EXPECT_EQ(decision.verdict, AccessDecision::Verdict::Open) << where;
                    } else if (expected == "403") {
                        EXPECT_EQ(decision.verdict, AccessDecision::Verdict::Forbidden) << where;
                        EXPECT_NE(decision.refusal, nullptr) << where;
                    } else if (expected.find(letterOf(identity)) != std::string::npos) {
                        EXPECT_EQ(decision.verdict, AccessDecision::Verdict::Admitted) << where;
                    } else {
                        ASSERT_EQ(decision.verdict, AccessDecision::Verdict::Challenged) << where;
                        // The public site asks for the share's access ID exactly where it would do.
                        const bool shareWouldDo = expected.find('S') != std::string::npos;
                        EXPECT_STREQ(decision.realm, shareWouldDo ? kAccessIdRealm : kAccountRealm) << where;
                        EXPECT_NE(decision.refusal, nullptr) << where;
                    }
                }
            }
        }
    }
    EXPECT_EQ(cells, 6 * 8 * 5 * 5);
}

class AuthorizeTest : public ::testing::Test {
protected:
    AuthorizeTest()
    {
        m_params.account = "me@example.com";
        m_params.password = "pw";
        m_params.setParam("ShareID", "guest");
        m_params.setParam("SharePass", "share-pw");
        m_params.setParam("SharePublic", "1");
        m_params.setFailureThrottle(std::make_shared<FailureThrottle>([this] { return m_now; }));
        m_request.peerAddress = "192.0.2.7";
    }

    void offer(const std::string& user, const std::string& password)
    {
        m_request.headers = {{"authorization", "Basic " + Base64::encode(user + ":" + password)}};
    }

    // The status the request is answered with, 200 when access was granted.
    int attempt(Area area = Area::Private, Operation operation = Operation::Read)
    {
        m_response = HttpResponse{};
        return authorize(m_params, m_request, m_response, area, operation) ? 200 : m_response.status;
    }

    std::chrono::steady_clock::time_point m_now{};
    ServerParams m_params;
    HttpRequest m_request;
    HttpResponse m_response;
};

TEST_F(AuthorizeTest, RefusalsCarryTheirRealmAndReason)
{
    EXPECT_EQ(attempt(), 401);
    EXPECT_EQ(*m_response.headers.find("WWW-Authenticate"), kAccountRealm);
    EXPECT_EQ(m_response.refusal, "no credentials");

    offer("me@example.com", "nope");
    EXPECT_EQ(attempt(), 401);
    EXPECT_EQ(m_response.refusal, "bad credentials");

    m_request.publicSite = true;
    EXPECT_EQ(attempt(Area::Public, Operation::Write), 403);
    EXPECT_EQ(m_response.refusal, "public site is read-only");
    EXPECT_EQ(attempt(Area::Public, Operation::Read), 401);
    EXPECT_EQ(*m_response.headers.find("WWW-Authenticate"), kAccessIdRealm);

    offer("guest", "share-pw");
    EXPECT_EQ(attempt(Area::Public, Operation::Read), 200);
}

TEST_F(AuthorizeTest, GuessingIsAnsweredTooManyRequestsAtOnceUntilTheWaitIsOver)
{
    // Asking without credentials is no guess.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(attempt(), 401);
    offer("me@example.com", "nope");
    for (std::size_t i = 0; i < FailureThrottle::kFreeFailures; ++i)
        EXPECT_EQ(attempt(), 401) << i;

    // Now even the right password is not looked at.
    offer("me@example.com", "pw");
    EXPECT_EQ(attempt(), 429);
    EXPECT_EQ(m_response.refusal, "throttled");
    EXPECT_EQ(*m_response.headers.find("Retry-After"), "1");
    // Asking without credentials guesses nothing: it is still asked for them.
    m_request.headers = {};
    EXPECT_EQ(attempt(), 401);
    offer("me@example.com", "pw");
    // Open areas never ask, so they are never throttled; another address is not affected.
    EXPECT_EQ(attempt(Area::WebInterface, Operation::Read), 200);
    m_request.peerAddress = "192.0.2.8";
    EXPECT_EQ(attempt(), 200);
    m_request.peerAddress = "192.0.2.7";

    m_now += FailureThrottle::kFirstDelay;
    EXPECT_EQ(attempt(), 200);

    // Each further failure doubles the wait, up to the longest one.
    offer("me@example.com", "nope");
    EXPECT_EQ(attempt(), 401);
    m_now += FailureThrottle::kFirstDelay;
    EXPECT_EQ(attempt(), 429);
    EXPECT_EQ(*m_response.headers.find("Retry-After"), "1");
    m_now += FailureThrottle::kFirstDelay;
    EXPECT_EQ(attempt(), 401);
    for (int i = 0; i < 20; ++i) {
        m_now += FailureThrottle::kLongestDelay;
        EXPECT_EQ(attempt(), 401);
    }
    EXPECT_EQ(attempt(), 429);
    EXPECT_EQ(*m_response.headers.find("Retry-After"), std::to_string(FailureThrottle::kLongestDelay.count()));

    // Failures older than the window are forgotten.
    m_now += FailureThrottle::kWindow;
    offer("me@example.com", "pw");
    EXPECT_EQ(attempt(), 200);
    EXPECT_EQ(m_params.failureThrottle().recentFailures("192.0.2.7"), 0u);
}

TEST_F(AuthorizeTest, SessionsStandForTheirIdentityWhenReading)
{
    m_params.sessions().createSession("live", 300)->setValue(SessionTable::kIdentityValue, "account");
    m_params.sessions().createSession("stale", -1)->setValue(SessionTable::kIdentityValue, "account");
    m_params.sessions().createSession("visitor", 300)->setValue(SessionTable::kIdentityValue, "share");
    m_params.sessions().createSession("nobody", 300);
    struct Case {
        const char* id;
        bool publicSite;
        Area area;
        Operation operation;
        int status;
    };
    const Case cases[] = {
        {"live", false, Area::Private, Operation::Read, 200},
        {"live", false, Area::Drive, Operation::Read, 200},
        {"live", false, Area::Private, Operation::List, 401},  // links carry sessions for downloads only
        {"stale", false, Area::Private, Operation::Read, 401},
        {"unknown", false, Area::Private, Operation::Read, 401},
        {"visitor", true, Area::Public, Operation::Read, 200},
        {"visitor", false, Area::Private, Operation::Read, 401},
        {"visitor", true, Area::Drive, Operation::Read, 401},
        {"nobody", true, Area::Public, Operation::Read, 401},
    };
    for (const Case& c : cases) {
        m_request.sessionId = c.id;
        m_request.publicSite = c.publicSite;
        EXPECT_EQ(attempt(c.area, c.operation), c.status) << c.id << " " << int(c.area);
    }
    // An expired session falls back to the credentials.
    m_request.publicSite = false;
    m_request.sessionId = "stale";
    offer("me@example.com", "pw");
    EXPECT_EQ(attempt(), 200);
}

// The public site's visitors sign in with the share's access ID, so the page is told to ask
// for it; without a page to show, a browser still gets its own dialog.
TEST_F(AuthorizeTest, BrowsersGetTheSignInPageForTheIdentityAsked)
{
    testing::TempDir app;
    testing::writeFile(app.path() + "/main.html", "<html>app</html>");
    m_request.nodeName = "node";
    m_request.path = "/node/";
    m_request.method = MethodCode::Get;
    m_request.headers = {{"sec-fetch-mode", "navigate"}};
    m_request.publicSite = true;
    EXPECT_EQ(attempt(Area::Public, Operation::Read), 401);
    EXPECT_EQ(*m_response.headers.find("WWW-Authenticate"), kAccessIdRealm);
    EXPECT_TRUE(m_response.body.empty());

    m_params.publicMappings().addMapping(".auth", 1, "", app.path());
    EXPECT_EQ(attempt(Area::Public, Operation::Read), 401);
    EXPECT_EQ(m_response.headers.find("WWW-Authenticate"), std::nullopt);
    EXPECT_NE(m_response.body.find("var g_usegds = '0';var g_signin = '1';var g_signinId = 'share';</script>"),
              std::string::npos)
        << m_response.body;
    EXPECT_EQ(m_response.contentLength, static_cast<std::int64_t>(m_response.body.size()));
}

// The web interface folder is told by its segment and by where a path lands on the disk,
// never by a substring of the name.
TEST(AccessPolicyArea, WebInterfaceFolderHoweverItIsNamed)
{
    ServerParams params;
    params.fullMappings().addMapping("/", 0, "", "/srv/root");
    params.fullMappings().addMapping(".auth", 1, "", "/srv/app/auth");
    params.fullMappings().addMapping("public_html", 1, "", "/srv/root/public_html");
    params.fullMappings().addMapping("MyStorage", 0, "", "/srv/root/MyStorage");
    struct Case {
        const char* target;
        Operation operation;
        Area area;
    };
    const Case cases[] = {
        {"/node/.auth/main.html", Operation::Write, Area::WebInterface},
        {"/node/.auth/", Operation::Read, Area::WebInterface},
        {"/node/_file/srv/app/auth/main.html", Operation::Write, Area::WebInterface},
        {"/node/_file/srv/app/", Operation::Write, Area::WebInterface},  // contains it
        {"/node/_file/srv/app/", Operation::Read, Area::Drive},
        {"/node/_file/srv/app/authx/a", Operation::Write, Area::Drive},
        {"/node/public_html/oauth/a.txt", Operation::Read, Area::Public},
        {"/node/public_html/.auth/a.txt", Operation::Write, Area::Public},
        {"/node/MyStorage/auth/a.txt", Operation::Read, Area::Private},
    };
    for (const Case& c : cases) {
        PathTarget target;
        ASSERT_EQ(parsePath(c.target, target), ParseResult::Parsed) << c.target;
        ASSERT_EQ(resolvePath(params.fullMappings(), target), ResolveResult::Mapped) << c.target;
        EXPECT_EQ(areaOf(params, target, c.operation), c.area) << c.target;
    }
}

}  // namespace
}  // namespace velmora
