/*
 * Checks share tickets from both ends: the sys.ticket actions that add, list and delete them for
 * the account, and the vn.ticket action that serves a ticket's file or folder to whoever holds its
 * code. ShareFixture builds a small MyStorage tree in a temporary folder. It gives the ticket
 * table a wall clock and the failure throttle a steady clock, both shared atomics the test moves
 * by hand, so expiry and waiting are tested without sleeping. Tickets are made through
 * sys.ticket.add and opened through open(), which sends no account, so each case follows the HTTP
 * path a visitor takes.
 */
#include "api/ApiExchange.h"
#include "http/FailureThrottle.h"
#include "api/ShareLinkAction.h"
#include "api/SysTicketAction.h"
#include "api/TicketTable.h"
#include "http/SecureRandom.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>

namespace velmora {
namespace {

using testing::ApiExchange;
using testing::localDate;
using testing::unicodeEscaped;

// The wall time every ShareFixture starts at; expected expiry dates are computed from it, e.g. one
// day later is kStart + 86400.
constexpr std::int64_t kStart = 1700000000;

// A node whose MyStorage holds a.txt and the folder photos (p1.jpg, sub/b.txt), with the
// ticket actions over a table whose clock the test moves. Wrong guesses are recorded but
// never slept on.
struct ShareFixture {
    testing::TempDir dir;
    // Shared with the table's clock lambda, so storing into now changes the time every later
    // ticket check sees.
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(kStart);
    std::shared_ptr<TicketTable> tickets = std::make_shared<TicketTable>([clock = now] { return clock->load(); });
    std::shared_ptr<std::atomic<std::int64_t>> steadySeconds = std::make_shared<std::atomic<std::int64_t>>(0);
    // Steady time is the steady clock's epoch plus steadySeconds, so the throttle's waits pass
    // only when a test adds to steadySeconds.
    std::shared_ptr<FailureThrottle> throttle = std::make_shared<FailureThrottle>([clock = steadySeconds] {
        return std::chrono::steady_clock::time_point{} + std::chrono::seconds(clock->load());
    });
    ApiExchange exchange;

    ShareFixture()
    {
        ::mkdir(dir.file("MyStorage").c_str(), 0755);
        ::mkdir(dir.file("MyStorage/photos").c_str(), 0755);
        ::mkdir(dir.file("MyStorage/photos/sub").c_str(), 0755);
        testing::writeFile(dir.file("MyStorage/a.txt"), "hello");
        testing::writeFile(dir.file("MyStorage/photos/p1.jpg"), "jpeg");
        testing::writeFile(dir.file("MyStorage/photos/sub/b.txt"), "bee");
        // MyStorage is mapped to the temporary folder; tickets name paths under /node/MyStorage.
        exchange.params->fullMappings().addMapping("MyStorage", 0, "", dir.file("MyStorage"));
        exchange.params->setFailureThrottle(throttle);
        // Both actions share one table, so codes added through sys.ticket are the ones vn.ticket
        // opens.
        exchange.api->registry->add("sys.ticket", [t = tickets] { return std::make_unique<SysTicketAction>(t); });
        exchange.api->registry->add("vn.ticket",
                               [t = tickets] { return std::make_unique<ShareLinkAction>(t); });
    }

    // Adds a ticket through the API and returns its code.
    std::string add(const std::string& query) const
    {
        // Takes kCodeLength characters right after the ticketcode marker; an answer without the
        // marker, such as a refused add, yields an empty string.
        const std::string answer = exchange.getAsAccount("/node/do?action=sys.ticket.add&" + query);
        const std::string marker = "\"ticketcode\":\"";
        const auto at = answer.find(marker);
        return at == std::string::npos ? std::string() : answer.substr(at + marker.size(), TicketTable::kCodeLength);
    }

    std::string open(const std::string& pathInfo, const std::vector<std::string>& headers = {}) const
    {
        // The ticket code and any path inside it travel in _pathinfo, and get sends no account
        // credentials.
        return exchange.get("/node/do?action=vn.ticket.get&_pathinfo=" + pathInfo, headers);
    }
};

TEST(SysTicket, AddAnswersAFreshCodeFromTheAlphabet)
{
    ShareFixture fixture;
    const std::string answer = fixture.exchange.getAsAccount("/node/do?action=sys.ticket.add&path=/node/MyStorage/a.txt");
    // The code is read from the table because it is random; the rest of the answer is then pinned
    // exactly.
    const std::string code = fixture.tickets->tickets().at(0).code;
    EXPECT_EQ(testing::bodyOf(answer), "{\"response\":{\n\"action\":\"sys.ticket.add\",\"info\":{\n\"ticketcode\":\""
                                                + code + "\"},\"mestat\":{\n\"status\":\"200\",\"message\":\"\"}}}");
    // Codes never repeat and never contain the alphabet's unused "Z".
    std::set<std::string> codes{code};
    // 51 adds in all: each new code has kCodeLength characters, uses only kCodeAlphabet and
    // differs from every earlier one.
    for (int i = 0; i < 50; ++i) {
        const std::string next = fixture.add("path=/node/MyStorage/a.txt");
        ASSERT_EQ(next.size(), TicketTable::kCodeLength);
        EXPECT_EQ(next.find_first_not_of(SecureRandom::kCodeAlphabet), std::string::npos) << next;
        EXPECT_TRUE(codes.insert(next).second) << next;
    }
    EXPECT_EQ(fixture.tickets->size(), 51u);
}

TEST(SysTicket, ListShowsExpiryPasswordAndEscapedPath)
{
    ShareFixture fixture;
    const std::string open = fixture.add("path=/node/MyStorage/a.txt");
    // A ticket without expiry or password lists fixed markers for expiretime and password,
    // auth_required 0 and its path unicode-escaped.
    EXPECT_EQ(testing::bodyOf(fixture.exchange.getAsAccount("/node/do?action=sys.ticket.getList")),
              "{\"response\":{\n\"action\":\"sys.ticket.getList\",\"items\":[\n{\n\"expiretime\":\"無期限\","
              "\"auth_required\":\"0\",\"password\":\"なし\",\"ticketcode\":\"" + open + "\",\"path\":\""
                  + unicodeEscaped("/node/MyStorage/a.txt") + "\"}],\"mestat\":{\n\"status\":\"200\",\"message\":\"\"}}}");

    // Removed so the later checks look only at the three tickets added next.
    fixture.tickets->remove(open);
    // path=/p does not exist on disk, yet the ticket is added and listed.
    const std::string tomorrow = fixture.add("path=/p&expireday=1&password=s3cret");
    const std::string today = fixture.add("path=/p&expireday=0");
    const std::string junk = fixture.add("path=/p&expireday=soon");
    struct Case {
        std::string code;
        std::string expiretime;
        std::string authRequired;
        std::string password;
    };
    const auto listed = [&] { return fixture.exchange.getAsAccount("/node/do?action=sys.ticket.getList"); };
    const auto check = [&](const std::string& answer, const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            const auto at = answer.find("\"ticketcode\":\"" + c.code + "\"");
            ASSERT_NE(at, std::string::npos) << c.code;
            // The item's text runs from the last '{' before its ticketcode up to that ticketcode;
            // it holds expiretime, auth_required and password because they come first in each
            // item.
            const std::string item = answer.substr(answer.rfind('{', at), at - answer.rfind('{', at));
            EXPECT_NE(item.find("\"expiretime\":\"" + c.expiretime + "\""), std::string::npos) << item;
            EXPECT_NE(item.find("\"auth_required\":\"" + c.authRequired + "\""), std::string::npos) << item;
            EXPECT_NE(item.find("\"password\":\"" + c.password + "\""), std::string::npos) << item;
        }
    };
    // Within the second of its creation "expireday=0" still shows its date; a day count that
    // is no number counts as 0.
    check(listed(), {{tomorrow, localDate(kStart + 86400), "1", "s3cret"},
                     {today, localDate(kStart), "0", "なし"},
                     {junk, localDate(kStart), "0", "なし"}});
    // One second later both have expired, and expired tickets stay listed.
    fixture.now->store(kStart + 1);
    check(listed(), {{tomorrow, localDate(kStart + 86400), "1", "s3cret"},
                     {today, "期限切れ", "0", "なし"},
                     {junk, "期限切れ", "0", "なし"}});
    EXPECT_EQ(fixture.tickets->size(), 3u);
}

TEST(SysTicket, DelAnswers200WhetherOrNotTheCodeExisted)
{
    ShareFixture fixture;
    const std::string code = fixture.add("path=/node/MyStorage/a.txt");
    // Deleting an existing code, the same code again and an unknown one each answer 200.
    for (const std::string& target : {code, code, std::string("nosuchcode")}) {
        const std::string answer = fixture.exchange.getAsAccount("/node/do?action=sys.ticket.del&ticketcode=" + target);
        EXPECT_NE(answer.find("\"status\":\"200\""), std::string::npos) << answer;
    }
    EXPECT_EQ(fixture.tickets->size(), 0u);
    // An unknown method changes nothing and reports status 0; an empty path adds nothing.
    fixture.add("path=/node/MyStorage/a.txt");
    EXPECT_NE(fixture.exchange.getAsAccount("/node/do?action=sys.ticket.clear").find("\"status\":\"0\""), std::string::npos);
    EXPECT_NE(fixture.exchange.getAsAccount("/node/do?action=sys.ticket.add&path=").find("\"status\":\"400\""),
              std::string::npos);
    // Only the ticket added after the deletes remains.
    EXPECT_EQ(fixture.tickets->size(), 1u);
}

TEST(ShareLink, LifeCycleOfTicketsThroughTheirLinks)
{
    ShareFixture fixture;
    const std::string plain = fixture.add("path=/node/MyStorage/a.txt");
    // The web interface's own form of a path, without the node segment.
    const std::string locked = fixture.add("path=/MyStorage/a.txt&password=s3cret");
    // expireday=1 lasts a day past kStart; expireday=0 has expired once the clock moves one
    // second.
    const std::string dated = fixture.add("path=/node/MyStorage/a.txt&expireday=1");
    const std::string expiring = fixture.add("path=/node/MyStorage/a.txt&expireday=0");
    const std::string folder = fixture.add("path=/node/MyStorage/photos");
    const std::string deleted = fixture.add("path=/node/MyStorage/a.txt");
    const std::string root = fixture.add("path=/node/");
    // Deleted through the API before use, so its link must answer 404.
    fixture.exchange.getAsAccount("/node/do?action=sys.ticket.del&ticketcode=" + deleted);
    // From here on, expiring has expired and dated has not.
    fixture.now->store(kStart + 1);

    // Folder listings link each entry under /@vn.ticket.get/<code>, followed by the entry's path
    // inside the shared folder.
    const std::string href = "\"href\":\"/@vn.ticket.get/" + folder;
    struct Case {
        const char* label;
        std::string pathInfo;
        std::vector<std::string> headers;
        int status;
        std::string body;  // exact for files, a fragment for listings
        bool exact;
    };
    // The expected statuses: 401 for a missing or wrong password or a non-Basic scheme, while any
    // user name with the right Basic password passes; 403 for a .. segment and for a ticket on the
    // node root; 404 for an expired, deleted, unknown or missing code and for paths that do not
    // exist below the shared item.
    const Case cases[] = {
        {"without password", "/" + plain, {}, 200, "hello", true},
        {"expiry ahead", "/" + dated, {}, 200, "hello", true},
        {"password asked for", "/" + locked, {}, 401, "", true},
        {"wrong password", "/" + locked, {"Authorization: " + testing::basicCredentials("x", "wrong")}, 401, "", true},
        {"other scheme", "/" + locked, {"Authorization: Bearer s3cret"}, 401, "", true},
        {"any user with the password", "/" + locked, {"Authorization: " + testing::basicCredentials("", "s3cret")}, 200,
         "hello", true},
        {"folder listing", "/" + folder, {}, 200, href + "/p1.jpg\"", false},
        {"folder listing names the action", "/" + folder + "/", {}, 200, "\"action\":\"vn.ticket.get\"", false},
        {"subfolder listing", "/" + folder + "/sub", {}, 200, href + "/sub/b.txt\"", false},
        {"file inside the folder", "/" + folder + "/sub/b.txt", {}, 200, "bee", true},
        {"missing file inside the folder", "/" + folder + "/none.txt", {}, 404, "", true},
        {"parent segment", "/" + folder + "/../a.txt", {}, 403, "", true},
        {"path below a file", "/" + plain + "/x", {}, 404, "", true},
        {"the node's root is never shared", "/" + root, {}, 403, "", true},
        {"expired", "/" + expiring, {}, 404, "", true},
        {"deleted", "/" + deleted, {}, 404, "", true},
        {"unknown code", "/0123456789abcdef", {}, 404, "", true},
        {"no code", "", {}, 404, "", true},
    };
    for (const auto& c : cases) {
        const std::string answer = fixture.open(c.pathInfo, c.headers);
        EXPECT_EQ(testing::statusOf(answer), c.status) << c.label << "\n" << answer;
        if (c.exact) {
            EXPECT_EQ(testing::bodyOf(answer), c.body) << c.label;
        } else {
            EXPECT_NE(testing::bodyOf(answer).find(c.body), std::string::npos) << c.label << "\n" << answer;
        }
        // Every 401 here carries the Basic challenge with the ticket realm, so clients are
        // prompted for the password.
        if (c.status == 401) {
            EXPECT_EQ(testing::parseResponse(answer).header("WWW-Authenticate").value_or(""),
                      "Basic realm=\"Enter Ticket Password\"")
                << c.label;
        }
    }
    // A listing shows the link's own paths, never the owner's folders.
    EXPECT_EQ(fixture.open("/" + folder).find(fixture.dir.path()), std::string::npos);
}

TEST(ShareLink, BrowsersGetThePageAndItsScriptsTheAnswers)
{
    ShareFixture fixture;
    ::mkdir(fixture.dir.file("auth").c_str(), 0755);
    // The .auth mapping supplies main.html, the page a browser navigation is sent.
    testing::writeFile(fixture.dir.file("auth/main.html"), "<p>page</p>");
    fixture.exchange.params->fullMappings().addMapping(".auth", 1, "", fixture.dir.file("auth"));
    const std::string plain = fixture.add("path=/node/MyStorage/a.txt");
    const std::string folder = fixture.add("path=/node/MyStorage/photos");
    // The password is added in its percent-encoded query form; the cookie carrying that same
    // encoded text is accepted below, and the plain s3cret is not.
    const std::string locked = fixture.add("path=/node/MyStorage/a.txt&password=s3%2Bcret");

    // Sec-Fetch-Mode navigate or an Accept naming text/html marks a browser navigation;
    // X-Requested-With marks the page's own script asking for data.
    const std::string navigate = "Sec-Fetch-Mode: navigate";
    const std::string html = "Accept: text/html,application/xhtml+xml";
    const std::string script = "X-Requested-With: XMLHttpRequest";
    const std::string page = "<p>page</p>";
    struct Case {
        const char* label;
        std::string pathInfo;
        std::vector<std::string> headers;
        int status;
        std::string body;  // a fragment
        bool challenged;
    };
    // A navigation to a folder gets main.html with a stylesheet link and g_path set to the link's
    // folder, and a file link still answers the file. With the script header the folder listing
    // comes back. Without the password, a navigation gets the page with 401 and the script an
    // empty 401; of these cases only the client sending neither header gets the WWW-Authenticate
    // challenge.
    const Case cases[] = {
        {"navigation to a folder", "/" + folder + "/sub", {navigate}, 200,
         page + "<link rel=\"stylesheet\" type=\"text/css\" href=\"/node/.auth/main.css\" />", false},
        {"the page is told the link's folder", "/" + folder + "/sub", {navigate}, 200,
         "var g_path = '/@vn.ticket.get/" + folder + "/sub/';", false},
        {"an older browser's navigation", "/" + folder, {html}, 200, page, false},
        {"the page's own request for the listing", "/" + folder, {html, script}, 200, "\"href\":", false},
        {"navigation to a file link", "/" + plain, {navigate}, 200, "hello", false},
        {"navigation without the password", "/" + locked, {navigate}, 401, page, false},
        {"the page's request without the password", "/" + locked, {script}, 401, "", false},
        {"a client without the password", "/" + locked, {}, 401, "", true},
        {"password from the page's cookie", "/" + locked, {"Cookie: sessid=x; ticketpass=s3%2Bcret"}, 200, "hello", false},
        {"wrong password in the cookie", "/" + locked, {"Cookie: ticketpass=s3cret", script}, 401, "", false},
    };
    for (const auto& c : cases) {
        const std::string answer = fixture.open(c.pathInfo, c.headers);
        EXPECT_EQ(testing::statusOf(answer), c.status) << c.label << "\n" << answer;
        EXPECT_NE(testing::bodyOf(answer).find(c.body), std::string::npos) << c.label << "\n" << answer;
        EXPECT_EQ(testing::parseResponse(answer).header("WWW-Authenticate").has_value(), c.challenged) << c.label;
    }
}

TEST(ShareLink, RepeatedFailuresOfOnePeerAreAnsweredTooManyRequests)
{
    ShareFixture fixture;
    const std::string locked = fixture.add("path=/node/MyStorage/a.txt&password=s3cret");
    // Basic credentials with a wrong password count as one failure each time they are sent.
    const std::string wrong = "Authorization: " + testing::basicCredentials("x", "guess");
    for (int i = 0; i < 3; ++i)
        fixture.open("/" + locked, {wrong});
    fixture.open("/0123456789abcdef");
    fixture.open("/" + locked);  // asking for the password is no failure
    fixture.open("/0123456789abcdeg");
    // Five failures: three wrong passwords and two unknown codes; the bare request that only drew
    // the challenge is not one. They are recorded under the empty key.
    EXPECT_EQ(fixture.throttle->recentFailures(""), 5u);
    // From now on every attempt is answered at once without being judged, the right one
    // included, until the wait is over.
    const std::string right = "Authorization: " + testing::basicCredentials("x", "s3cret");
    // With those failures recorded, even the right password is refused with 429 and told to retry
    // after 1 second.
    const std::string refused = fixture.open("/" + locked, {right});
    EXPECT_EQ(testing::statusOf(refused), 429) << refused;
    EXPECT_EQ(testing::parseResponse(refused).header("Retry-After").value_or(""), "1");
    *fixture.steadySeconds += FailureThrottle::kFirstDelay.count();
    // Moving the steady clock on by kFirstDelay ends the wait, and the right password then gets
    // the file.
    EXPECT_EQ(testing::bodyOf(fixture.open("/" + locked, {right})), "hello");
}

}  // namespace
}  // namespace velmora
