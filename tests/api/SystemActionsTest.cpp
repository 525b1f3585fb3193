/*
 * Checks the system actions as registerSystemActions wires them onto a node: which of them require
 * the account, how sys.mapping changes the full and public mapping tables, what sys.info reports,
 * and the vn.sns token exchange. It also checks that a session id owned by one identity cannot be
 * registered by another. SystemFixture registers the actions over its own ticket table, marks the
 * service available with the text "ok" and fills both mapping tables, so answers can be compared
 * field by field or as whole bodies.
 */
#include "api/ApiExchange.h"
#include "api/AuthAction.h"
#include "api/SNSAction.h"
#include "api/SystemActions.h"
#include "api/TicketTable.h"
#include "http/FailureThrottle.h"
#include "http/SecureRandom.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora {
namespace {

using testing::ApiExchange;

// The node as the server wires it: every system action registered, the built-in
// mappings of a run, and one hidden mapping that must never show.
struct SystemFixture {
    ApiExchange exchange;
    // Held by the fixture so a test can see that refused requests left it empty.
    std::shared_ptr<TicketTable> tickets = std::make_shared<TicketTable>();

    SystemFixture()
    {
        registerSystemActions(*exchange.api->registry, tickets);
        exchange.params->setStatus(ServiceStatus::Available, "ok");
        auto& full = exchange.params->fullMappings();
        // "_hidden" is the mapping getList must leave out; public_html goes only into the public
        // table.
        full.addMapping("/", 0, "", "/srv/root");
        full.addMapping(".auth", 1, "", "/srv/auth");
        full.addMapping("MyStorage", 0, "", "/srv/root/MyStorage");
        full.addMapping("_hidden", 0, "", "/srv/hidden");
        exchange.params->publicMappings().addMapping("public_html", 1, "", "/srv/root/public_html");
    }

    // Every call carries the account's credentials.
    std::string call(const std::string& query) const { return exchange.getAsAccount("/node/do?action=" + query); }
};

TEST(SystemActions, EverythingButStatusNeedsTheAccount)
{
    SystemFixture fixture;
    const std::vector<std::string> refusedCredentials = {
        "",
        "Authorization: " + testing::basicCredentials(ApiExchange::kAccount, "wrong"),
    };
    // Each account-only action is tried once without credentials and once with the account name
    // and a wrong password.
    for (const char* action : {"sys.ticket.getList", "sys.ticket.add&path=/node/MyStorage/a", "sys.ticket.del",
                               "sys.mapping.getList", "sys.mapping.add&name=x&path=/tmp", "sys.mapping.del&name=MyStorage",
                               "sys.info.info", "sys.info.log", "sys.ctrl.taskapp", "vn.sns.auth"}) {
        for (const auto& credentials : refusedCredentials) {
            std::vector<std::string> headers;
            if (!credentials.empty())
                headers.push_back(credentials);
            // Each guess on a fresh memory of failures: here the refusal itself is tested.
            fixture.exchange.params->setFailureThrottle(std::make_shared<FailureThrottle>());
            const std::string answer = fixture.exchange.get(std::string("/node/do?action=") + action, headers);
            // Each refusal is 401 with the account realm and an empty body, whatever the action
            // would have done.
            EXPECT_EQ(testing::statusOf(answer), 401) << action << " " << credentials;
            EXPECT_EQ(testing::parseResponse(answer).header("WWW-Authenticate").value_or(""),
                      "Basic realm=\"Enter Your email and Pass\"");
            EXPECT_EQ(testing::bodyOf(answer), "") << action;
        }
    }
    // Nothing was changed by the refused calls.
    EXPECT_EQ(fixture.tickets->size(), 0u);
    EXPECT_TRUE(fixture.exchange.params->fullMappings().find("MyStorage"));
    EXPECT_FALSE(fixture.exchange.params->fullMappings().find("x"));

    // Only sys.info.status is answered without credentials; with no relay address set, ip is
    // empty, and the Available status shows as code 2.
    const std::string status = fixture.exchange.get("/node/do?action=sys.info.status");
    EXPECT_EQ(testing::bodyOf(status), "{\"response\":{\n\"action\":\"sys.info.status\",\"status\":{\n\"ip\":\"\","
                                            "\"infostring\":\"ok\",\"code\":\"2\"},\"mestat\":{\n\"status\":\"200\","
                                            "\"message\":\"\"}}}");
}

TEST(SysMapping, ListAddAndDelOnTheMapTheyChoose)
{
    SystemFixture fixture;
    const std::string list = testing::bodyOf(fixture.call("sys.mapping.getList"));
    // The hidden mapping is left out of the list, and paths are escaped in the %u form.
    EXPECT_EQ(list.find("_hidden"), std::string::npos);
    EXPECT_NE(list.find("{\n\"name\":\"MyStorage\",\"path\":\"%u002f%u0073"), std::string::npos) << list;
    EXPECT_NE(list.find("\"displayname\":\"\",\"prop\":{\n\"pubattr\":\"1\"}"), std::string::npos) << list;

    struct Case {
        const char* query;
        const char* status;
        const char* message;
    };
    // Refused adds: a duplicate name is 401 with a message, while a relative path, a name with a
    // slash and the name do are each 400. Deleting an unknown name is 404 with a message, and an
    // unknown method answers status 0.
    const Case cases[] = {
        {"sys.mapping.add&name=photos&displayname=Photos&path=/srv/photos&pubattr=0", "200", ""},
        // A public entry goes to the public site's map, whichever listener asked.
        {"sys.mapping.add&name=shared&path=/srv/shared&pubattr=1", "200", ""},
        {"sys.mapping.add&name=MyStorage&path=/elsewhere", "401", "同名のディレクトリがあります"},
        {"sys.mapping.add&name=rel&path=relative/folder", "400", ""},
        {"sys.mapping.add&name=a/b&path=/srv", "400", ""},
        {"sys.mapping.add&name=do&path=/srv", "400", ""},
        {"sys.mapping.del&name=nosuch", "404", "削除できませんでした"},
        {"sys.mapping.del&name=photos", "200", ""},
        {"sys.mapping.rename", "0", ""},
    };
    for (const auto& c : cases) {
        const std::string body = testing::bodyOf(fixture.call(c.query));
        EXPECT_NE(body.find(std::string("\"mestat\":{\n\"status\":\"") + c.status + "\",\"message\":\"" + c.message + "\""),
                  std::string::npos)
            << c.query << "\n" << body;
    }
    // Afterwards MyStorage has kept its folder, photos was added and then deleted, and shared sits
    // only in the public table, which getList does not show.
    const MappingTable& full = fixture.exchange.params->fullMappings();
    EXPECT_EQ(full.find("MyStorage")->folder, "/srv/root/MyStorage");
    EXPECT_FALSE(full.find("photos"));
    EXPECT_FALSE(full.find("shared"));
    EXPECT_EQ(fixture.exchange.params->publicMappings().find("shared")->pubattr, 1);
    EXPECT_EQ(testing::bodyOf(fixture.call("sys.mapping.getList")).find("shared"), std::string::npos);
}

TEST(SysInfo, InfoReportsNodeVersionAccountAndStatus)
{
    SystemFixture fixture;
    fixture.exchange.params->setRelayAddress("10.1.2.3");
    fixture.exchange.params->setParam("msearch", "1");
    const std::string expectedStatus =
        "\"status\":{\n\"ip\":\"10.1.2.3\",\"infostring\":\"ok\",\"code\":\"2\"},\"mestat\":{\n\"status\":\"200\"";
    // The version is read from the answer, so the checks do not depend on the release number.
    const std::string own = testing::bodyOf(fixture.call("sys.info.info"));
    const std::string versionMarker = "\"version\":\"";
    const auto versionAt = own.find(versionMarker) + versionMarker.size();
    const std::string version = own.substr(versionAt, own.find('"', versionAt) - versionAt);
    // Without a version set for the run, the program's own release ("v.0.1.0").
    ASSERT_EQ(version.rfind("v.", 0), 0u) << version;
    // Counting the dot after v, three dots with only digits between them.
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 3) << version;
    EXPECT_EQ(version.find_first_not_of(".0123456789", 2), std::string::npos) << version;
    EXPECT_NE(version, "v.0.0");
    EXPECT_NE(own.find("\"sysinfo\":{\n\"vnproxy\":\"\"},\"srvinfo\":{\n\"vnhost\":\"node\",\"msearch\":\"1\","
                       "\"version\":\"" + version + "\",\"account\":\"me@example.com\"}," + expectedStatus),
              std::string::npos)
        << own;
    // A version number set for the run is shown in tenths.
    fixture.exchange.params->setParam("version", "25");
    // So 25 is shown as v.2.5.
    EXPECT_NE(testing::bodyOf(fixture.call("sys.info.info")).find("\"version\":\"v.2.5\""), std::string::npos);
    // The node a request through the relay names is the one reported; a local client
    // cannot rename the node.
    const std::string local = fixture.exchange.get(
        "/node/do?action=sys.info.info",
        {"Authorization: " + testing::basicCredentials(ApiExchange::kAccount, ApiExchange::kPassword),
         "x-vnhost: other"});
    EXPECT_NE(local.find("\"vnhost\":\"node\""), std::string::npos);
    fixture.exchange.origin = ConnectionOrigin::Relay;
    const std::string tunnelled = fixture.exchange.get(
        "/node/do?action=sys.info.info",
        {"Authorization: " + testing::basicCredentials(ApiExchange::kAccount, ApiExchange::kPassword),
         "x-vnhost: other"});
    EXPECT_NE(tunnelled.find("\"vnhost\":\"other\""), std::string::npos);
}

TEST(SysInfo, LogAndCtrlAnswerEmptyDocuments)
{
    SystemFixture fixture;
    const std::string log = fixture.call("sys.info.log");
    // sys.info.log answers with an HTML content type although its body is the JSON document with
    // status 0.
    EXPECT_EQ(testing::parseResponse(log).header("Content-Type").value_or(""), "text/html; charset=UTF-8");
    EXPECT_EQ(testing::bodyOf(log),
              "{\"response\":{\n\"action\":\"sys.info.log\",\"mestat\":{\n\"status\":\"0\",\"message\":\"\"}}}");
    EXPECT_EQ(testing::bodyOf(fixture.call("sys.ctrl.taskapp")),
              "{\"response\":{\n\"action\":\"sys.ctrl.taskapp\",\"mestat\":{\n\"status\":\"0\",\"message\":\"\"}}}");
    // Unknown methods of sys.ctrl and sys.info answer 200 with no body, unlike sys.mapping's
    // status 0 document.
    for (const char* unknown : {"sys.ctrl.reboot", "sys.info.other"}) {
        const std::string answer = fixture.call(unknown);
        EXPECT_EQ(testing::statusOf(answer), 200) << unknown;
        EXPECT_EQ(testing::bodyOf(answer), "") << unknown;
    }
}

TEST(SNS, AuthThenGetTokenAnswersTheGifWithTheParkedCredentials)
{
    SystemFixture fixture;
    const std::string credentials = testing::basicCredentials(ApiExchange::kAccount, ApiExchange::kPassword);
    // Each auth answer must start with the action and the sessid and report status 200; the lambda
    // returns that sessid, or an empty string if the field is missing.
    const auto auth = [&] {
        const std::string body = testing::bodyOf(fixture.exchange.get("/node/do?action=vn.sns.auth",
                                                                             {"Authorization: " + credentials}));
        const std::string marker = "\"sessid\":\"";
        const auto at = body.find(marker);
        EXPECT_EQ(body.rfind("{\"response\":{\n\"action\":\"vn.sns.auth\",\"sessid\":\"", 0), 0u) << body;
        EXPECT_NE(body.find("\"mestat\":{\n\"status\":\"200\",\"message\":\"\"}"), std::string::npos) << body;
        return at == std::string::npos ? std::string() : body.substr(at + marker.size(), body.find('"', at + marker.size()) - at - marker.size());
    };
    const std::string first = auth();
    const std::string second = auth();
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first.find_first_not_of(SecureRandom::kCodeAlphabet), std::string::npos) << first;
    // Two auth calls give two distinct 16-character ids drawn from the code alphabet.
    EXPECT_NE(first, second);

    const std::string image(reinterpret_cast<const char*>(SNSAction::kTokenImage.data()), SNSAction::kTokenImage.size());
    // The whole response is pinned byte for byte: the credentials sent with auth come back as the
    // Set-Cookie value, and the body is kTokenImage.
    EXPECT_EQ(fixture.exchange.get("/node/do;sessid=" + first + "?action=vn.sns.getToken"),
              "HTTP/1.0 200 OK\r\n"
              "Connection: close\r\n"
              "Server: VelmoraDesktop/0.1\r\n"
              "Set-Cookie: " + credentials + "\r\n"
              "Content-Type: image/gif\r\n"
              "Content-Length: 43\r\n"
              "\r\n" + image);
    EXPECT_EQ(image.substr(0, 6), "GIF89a");
    EXPECT_EQ(image.back(), ';');

    // getToken without a session, or with an id auth never issued, is a bare 403.
    for (const char* target : {"/node/do?action=vn.sns.getToken", "/node/do;sessid=0123456789abcdef?action=vn.sns.getToken"}) {
        const std::string answer = fixture.exchange.get(target);
        EXPECT_EQ(testing::statusOf(answer), 403) << target;
        EXPECT_EQ(testing::bodyOf(answer), "") << target;
    }
}

// A session id someone else registered is never taken over: a visitor's session from the
// public site keeps its identity, and no account request turns it into the account's.
TEST(SessionRegistration, IdHeldByAnotherIdentityIsRefused)
{
    SystemFixture fixture;
    fixture.exchange.api->registry->add("vn.auth", [] { return std::make_unique<AuthAction>(); });
    SessionTable& sessions = fixture.exchange.params->sessions();
    // One session owned by the share identity and one by the account, both created directly in the
    // table.
    sessions.createSession("v1sitorSession00", 300)->setValue(SessionTable::kIdentityValue, "share");
    sessions.createSession("accountSession00", 300)->setValue(SessionTable::kIdentityValue, "account");

    const auto tell = [&](const std::string& id) {
        return testing::statusOf(fixture.call("vn.auth.tellSessId&timeout=60&account=me&sessid=" + id));
    };
    // Registering the share-owned id is refused with 409 and leaves its identity untouched; the
    // account's own id and an unknown id are accepted.
    EXPECT_EQ(tell("v1sitorSession00"), 409);
    EXPECT_EQ(sessions.findSession("v1sitorSession00")->value(SessionTable::kIdentityValue), "share");
    EXPECT_EQ(tell("accountSession00"), 200);
    EXPECT_EQ(tell("freshSession0000"), 200);
    // A new id is created with the account identity and the timeout from the request, 60.
    EXPECT_EQ(sessions.findSession("freshSession0000")->value(SessionTable::kIdentityValue), "account");
    EXPECT_EQ(sessions.findSession("freshSession0000")->timeout(), 60);
    // An expired session holds nothing.
    sessions.createSession("expiredSession00", -1)->setValue(SessionTable::kIdentityValue, "share");
    EXPECT_EQ(tell("expiredSession00"), 200);
}

}  // namespace
}  // namespace velmora
