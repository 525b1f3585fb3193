/*
 * Checks the search action's paging, session caching, query rewriting, engine failures and account
 * rule, and the mail action's lookup of cached mail, by sending requests through an ApiExchange
 * whose registry builds both actions over one FakeSearch. SearchFixture wires the actions and the
 * paging parameters and fills the engine with result items, either files written to a temporary
 * folder or mail records. search() builds the request target and returns only the answer body. The
 * helpers value and count read that body with plain text searches rather than a parser, so tests
 * pin fields by their names and order, while FakeSearch's counters show how often the engine was
 * really asked.
 */
#include "api/ApiExchange.h"
#include "api/MailAction.h"
#include "api/SearchAction.h"
#include "api/SearchSessionLocks.h"
#include "search/DesktopSearch.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

namespace velmora {
namespace {

using testing::ApiExchange;
using testing::bodyOf;
using testing::unicodeEscaped;

// An engine that answers what the test put in it and counts how often it was asked.
class FakeSearch final : public DesktopSearch {
public:
    // Records the request under the mutex, then wakes any waitForCalls waiter before it may block,
    // so a test can see that a call has entered even while hold() keeps it from answering. The
    // list is filled only when code is kQueryOk, so a failure code returns an empty list.
    int RunDesktopQuery(SearchCategory category, const std::string& query, ResultList& list,
                        std::int32_t cookie) override
    {
        std::unique_lock lock(m_mutex);
        ++calls;
        lastQuery = query;
        lastCategory = category;
        lastCookie = cookie;
        // A held engine answers only when the test lets it.
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !held; });
        // Clearing first means a list reused across calls never keeps earlier hits.
        list.clear();
        if (code == kQueryOk)
            list.items = items;
        return code;
    }
    // Call before the search starts; the searching thread then blocks inside RunDesktopQuery until
    // release().
    void hold()
    {
        std::lock_guard lock(m_mutex);
        held = true;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        held = false;
        m_changed.notify_all();
    }
    // Counts entries, not completions: RunDesktopQuery notifies before it waits on the hold, so
    // this returns while a held query is still inside the engine.
    void waitForCalls(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return calls >= count; });
    }

    // Public so a test sets code and items before searching and reads calls and the last* fields
    // afterwards.
    int code = kQueryOk;
    std::vector<ResultItem> items;
    int calls = 0;
    std::string lastQuery;
    SearchCategory lastCategory = SearchCategory::Files;
    std::int32_t lastCookie = 0;
    // Guarded by m_mutex and changed through hold() and release().
    bool held = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// A node with the search and mail actions over the fake engine, and files in a folder of
// their own for the engine to find.
struct SearchFixture {
    ApiExchange exchange;
    // Shared so the fixture reads the counters of the same engine that every SearchAction the
    // factory builds is given.
    std::shared_ptr<FakeSearch> engine = std::make_shared<FakeSearch>();
    testing::TempDir files;
    static constexpr const char* kSession = "0123456789abcdef";

    SearchFixture()
    {
        // One lock set for every SearchAction the factory makes, so two requests of one session,
        // each with its own action instance, still wait on each other (see
        // TwoSearchesOfOneSessionQueryOnce).
        auto locks = std::make_shared<SearchSessionLocks>();
        exchange.api->registry->add("vn.search", [engine = engine, locks] {
            return std::make_unique<SearchAction>(engine, locks);
        });
        exchange.api->registry->add("vn.mail", [] { return std::make_unique<MailAction>(); });
        // Page size 15 and cookie 4 come back in the tests as maxitemnum and as the engine's
        // lastCookie.
        exchange.params->setParam("DSResItemCount", "15");
        exchange.params->setParam("gglcookie", "4");
    }
    void addFiles(int count)
    {
        for (int i = 0; i < count; ++i) {
            ResultItem item;
            item.name = "f" + std::to_string(i) + ".txt";
            // Each hit points at a real file because the action drops hits whose file has gone
            // (see FileDeletedAfterTheSearchLeavesItsPlaceEmpty). Names run f0.txt, f1.txt and so
            // on, so with 15 per page, page n starts with f(15*(n-1)).txt.
            item.path = files.file(item.name);
            item.timestamp = "2026/12/01 9:05";
            item.snippet = "zebra " + std::to_string(i);
            testing::writeFile(item.path, "zebra");
            engine->items.push_back(item);
        }
    }
    // Mail items carry no path; the mail action later finds them by mailId in the session's cached
    // result.
    void addMail(const std::string& id, const std::string& subject)
    {
        ResultItem item;
        item.mailId = id;
        item.subject = subject;
        item.from = "alice@example.com";
        item.to = "bob@example.com";
        item.folderName = "Inbox";
        item.received = "2023/11/14 19:20";
        item.textContent = "body of " + subject;
        engine->items.push_back(item);
    }
    // The body of a search answer; session empty for a request without ";sessid=".
    std::string search(const std::string& query, const std::string& session = "") const
    {
        // For example, session "0123456789abcdef" and query "q=zebra" give
        // "/node/do;sessid=0123456789abcdef?action=vn.search.query&q=zebra".
        const std::string target =
            "/node/do" + (session.empty() ? std::string() : ";sessid=" + session) + "?action=vn.search.query&" + query;
        return bodyOf(exchange.getAsAccount(target));
    }
};

std::string value(const std::string& body, const std::string& name)
{
    std::smatch match;
    if (!std::regex_search(body, match, std::regex("\"" + name + "\":\"([^\"]*)\"")))
        return "<none>";
    return match[1];
}

// The HTTP status of a whole answer.
std::string status(const std::string& answer)
{
    // A status line reads like "HTTP/1.0 200 OK": protocol and space take nine characters, so
    // characters 9 to 11 are the code.
    return testing::parseResponse(answer).statusLine.substr(9, 3);
}

// Counts every occurrence of the quoted key followed by a colon, at any depth; searching on from
// at + 1 finds each occurrence once. count(body, "href") thus counts the hits on a page.
int count(const std::string& body, const std::string& name)
{
    int found = 0;
    const std::string key = "\"" + name + "\":";
    for (auto at = body.find(key); at != std::string::npos; at = body.find(key, at + 1))
        ++found;
    return found;
}

// With 40 hits and 15 per page there are 3 pages: page 3 starts at hit 30 and holds f30.txt to
// f39.txt, and page 4 starts past the end, so it answers status 100 with no info object. A missing
// page number is read as page 1.
TEST(SearchAction, PagesOfFortyHits)
{
    struct Case {
        const char* page;
        const char* status;
        int items;
        const char* firstName;
    };
    const Case cases[] = {
        {"1", "200", 15, "f0.txt"},
        {"3", "200", 10, "f30.txt"},
        {"4", "100", 0, nullptr},
        {"0", "200", 15, "f0.txt"},   // page 0 is the first page
        {"-2", "200", 15, "f0.txt"},  // and so is any page below it
        {"", "200", 15, "f0.txt"},
    };
    SearchFixture fixture;
    fixture.addFiles(40);
    for (const Case& c : cases) {
        const std::string body = fixture.search(std::string("q=zebra&page=") + c.page);
        EXPECT_EQ(value(body, "status"), c.status) << c.page;
        EXPECT_EQ(count(body, "href"), c.items) << c.page;
        if (!c.firstName) {
            EXPECT_EQ(count(body, "info"), 0) << c.page;
            continue;
        }
        EXPECT_EQ(value(body, "name"), unicodeEscaped(c.firstName)) << c.page;
        EXPECT_EQ(value(body, "pages"), "3");
        EXPECT_EQ(value(body, "allitems"), "40");
        EXPECT_EQ(value(body, "maxitemnum"), "15");
        EXPECT_EQ(value(body, "type"), "0");
    }
    // The gglcookie parameter reaches the engine as its cookie argument.
    EXPECT_EQ(fixture.engine->lastCookie, 4);
}

TEST(SearchAction, FileItemsInOrderWithDriveHrefs)
{
    SearchFixture fixture;
    fixture.addFiles(1);
    const std::string body = fixture.search("q=zebra");
    const std::string path = fixture.files.file("f0.txt");
    // Pins the exact rendering of one file hit: href is the file's absolute path under /_file,
    // path, name and snippet are unicode-escaped while href and timestamp are not, and the fields
    // come in this order.
    EXPECT_NE(body.find("\"items\":[\n{\n\"contenttype\":\"text/plain\",\"href\":\"/_file" + path + "\",\"path\":\"" +
                        unicodeEscaped(path) + "\",\"timestamp\":\"2026/12/01 9:05\",\"name\":\"" +
                        unicodeEscaped("f0.txt") + "\",\"snippet\":\"" + unicodeEscaped("zebra 0") + "\"}]"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("\"info\":{\n\"page\":\"1\",\"pages\":\"1\",\"allitems\":\"1\",\"maxitemnum\":\"15\",\"type\":\"0\"}"),
              std::string::npos)
        << body;
}

TEST(SearchAction, PageSizesOfZeroOrLessCountAsFifteen)
{
    // Each size runs on a fresh fixture; zero, a negative count and a non-number all fall back to
    // 15, so page 2 of 20 hits holds the remaining 5.
    for (const char* size : {"0", "-4", "junk"}) {
        SearchFixture fixture;
        fixture.addFiles(20);
        fixture.exchange.params->setParam("DSResItemCount", size);
        const std::string body = fixture.search("q=zebra&page=2");
        EXPECT_EQ(value(body, "maxitemnum"), "15") << size;
        EXPECT_EQ(count(body, "href"), 5) << size;
    }
}

TEST(SearchAction, NoHitsAnswerAnEmptyFirstPage)
{
    SearchFixture fixture;
    const std::string body = fixture.search("q=nothing");
    EXPECT_EQ(value(body, "status"), "200");
    // An array without members renders like any empty element.
    EXPECT_NE(body.find("\"items\":\"\""), std::string::npos) << body;
    EXPECT_EQ(value(body, "pages"), "1");
    EXPECT_EQ(value(body, "allitems"), "0");
    // A page that starts at the end of the results lies beyond them.
    fixture.addFiles(15);
    // With exactly 15 hits, page 2 would start at hit 15, which equals the total, so it answers
    // status 100.
    EXPECT_EQ(value(fixture.search("q=more&page=2"), "status"), "100");
}

TEST(SearchAction, TurningPagesReusesTheSessionsResultAndPageZeroQueriesAgain)
{
    SearchFixture fixture;
    fixture.addFiles(40);
    // Registers the session that the following searches name, so their result can be kept in it.
    fixture.exchange.params->sessions().createSession(SearchFixture::kSession, 300);
    const std::string session = SearchFixture::kSession;
    fixture.search("q=zebra&page=1", session);
    EXPECT_EQ(fixture.engine->calls, 1);
    fixture.search("q=zebra&page=2", session);
    fixture.search("q=zebra&page=3", session);
    EXPECT_EQ(fixture.engine->calls, 1);
    fixture.search("q=zebra&page=0", session);
    // Page 0 queries again even though the query text is unchanged, taking calls from 1 to 2.
    EXPECT_EQ(fixture.engine->calls, 2);
    fixture.search("q=zebra&page=2&type=email", session);
    fixture.search("q=zebras&page=2", session);
    // Changing the type and then the query text each query again: two more calls, four in all.
    EXPECT_EQ(fixture.engine->calls, 4);
    // Without a session every search is a new one.
    fixture.search("q=zebras&page=2");
    EXPECT_EQ(fixture.engine->calls, 5);
}

TEST(SearchAction, IdeographicSpacesBecomePlainSpaces)
{
    SearchFixture fixture;
    // Each encoded ideographic space reaches the engine as one ASCII space, so the two adjacent
    // ones become two spaces, while the other percent-encoded text arrives as its decoded bytes.
    fixture.search("q=%E6%97%A5%E6%9C%AC%E3%80%80zebra%E3%80%80%E3%80%80x");
    EXPECT_EQ(fixture.engine->lastQuery, "\xE6\x97\xA5\xE6\x9C\xAC zebra  x");
}

TEST(SearchAction, EngineFailuresAnswerTheirCodeWithoutItems)
{
    // Both failure codes come back as the answer's status, with an empty message and no items key
    // at all, even though the engine holds three hits.
    for (const int code : {DesktopSearch::kEngineMissing, DesktopSearch::kEngineRefused}) {
        SearchFixture fixture;
        fixture.addFiles(3);
        fixture.engine->code = code;
        const std::string body = fixture.search("q=zebra");
        EXPECT_EQ(value(body, "status"), std::to_string(code));
        EXPECT_EQ(value(body, "message"), "");
        EXPECT_EQ(count(body, "items"), 0);
    }
}

TEST(SearchAction, FileDeletedAfterTheSearchLeavesItsPlaceEmpty)
{
    SearchFixture fixture;
    fixture.addFiles(20);
    fixture.exchange.params->sessions().createSession(SearchFixture::kSession, 300);
    fixture.search("q=zebra&page=1", SearchFixture::kSession);
    // Page 2 of 20 holds f15.txt to f19.txt from the cached result; removing f16.txt after the
    // query drops just that hit, leaving 4 hrefs, while allitems still counts the 20 the engine
    // found.
    std::filesystem::remove(fixture.files.file("f16.txt"));
    const std::string body = fixture.search("q=zebra&page=2", SearchFixture::kSession);
    EXPECT_EQ(count(body, "href"), 4);
    EXPECT_EQ(body.find(unicodeEscaped("f16.txt")), std::string::npos);
    EXPECT_EQ(value(body, "allitems"), "20");
}

TEST(SearchAction, SearchingNeedsTheAccount)
{
    SearchFixture fixture;
    // exchange.get sends no account credentials, unlike getAsAccount.
    const auto answer = fixture.exchange.get("/node/do?action=vn.search.query&q=zebra");
    EXPECT_EQ(status(answer), "401");
    EXPECT_EQ(fixture.engine->calls, 0);
    const auto mail = fixture.exchange.get("/node/do?action=vn.mail.get&msgid=x");
    EXPECT_EQ(status(mail), "401");
}

TEST(SearchAction, OtherMethodsRunNoSearch)
{
    SearchFixture fixture;
    // An unknown method of vn.search answers with its action name and never asks the engine; an
    // unknown method of vn.mail is answered 400.
    const std::string body = bodyOf(fixture.exchange.getAsAccount("/node/do?action=vn.search.find&q=zebra"));
    EXPECT_EQ(fixture.engine->calls, 0);
    EXPECT_EQ(value(body, "action"), "vn.search.find");
    const auto mail = fixture.exchange.getAsAccount("/node/do?action=vn.mail.list");
    EXPECT_EQ(status(mail), "400");
}

TEST(SearchAction, TwoSearchesOfOneSessionQueryOnce)
{
    SearchFixture fixture;
    fixture.addFiles(20);
    fixture.exchange.params->sessions().createSession(SearchFixture::kSession, 300);
    // Holding the engine keeps the first search inside RunDesktopQuery, and so inside its
    // session's lock, while the second request arrives.
    fixture.engine->hold();
    std::string first;
    std::thread running([&] { first = fixture.search("q=zebra&page=1", SearchFixture::kSession); });
    // Waits until the first query has reached the engine, so the second request cannot be the one
    // that queries.
    fixture.engine->waitForCalls(1);
    // The second search of the session waits for the first and then turns its page.
    std::string second;
    std::thread waiting([&] {
        // A separate exchange that shares params, and with them the session table, and handlers,
        // so this thread's request meets the same node state.
        ApiExchange other;
        other.params = fixture.exchange.params;
        other.handlers = fixture.exchange.handlers;
        second = bodyOf(other.getAsAccount("/node/do;sessid=" + std::string(SearchFixture::kSession) +
                                           "?action=vn.search.query&q=zebra&page=2"));
    });
    // Gives the second request time to reach the session lock before the engine answers; arriving
    // later, it would still find the cached result, so the expected counts hold either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fixture.engine->release();
    running.join();
    waiting.join();
    // One engine call: the second request turned to page 2 of the first request's 20 hits, so the
    // pages hold 15 and then 5.
    EXPECT_EQ(fixture.engine->calls, 1);
    EXPECT_EQ(count(first, "href"), 15);
    EXPECT_EQ(count(second, "href"), 5);
}

TEST(MailAction, ItemsOfTheLastMailSearchByMsgid)
{
    SearchFixture fixture;
    fixture.addMail("m1@example.com", "Giraffe report");
    fixture.addMail("m2@example.com", "Second giraffe");
    // type=email asks for mail; no session is named in the request, yet the answer carries one.
    const std::string body = fixture.search("q=giraffe&type=email");
    EXPECT_EQ(value(body, "type"), "1");
    EXPECT_EQ(count(body, "msgid"), 2);
    EXPECT_EQ(value(body, "msgid"), "m1@example.com");
    // The search made a session for the cache and names it with every item.
    const std::string session = value(body, "sessid");
    // The created session id has 16 characters, like the fixture's kSession.
    ASSERT_EQ(session.size(), 16u);
    // Each mail hit lists msgid, sessid, sub, from, received, folder_name and an empty snippet, in
    // that order; neither to nor the body text appears in the list.
    EXPECT_NE(body.find("\"msgid\":\"m1@example.com\",\"sessid\":\"" + session + "\",\"sub\":\"" +
                        unicodeEscaped("Giraffe report") + "\",\"from\":\"" + unicodeEscaped("alice@example.com") +
                        "\",\"received\":\"2023/11/14 19:20\",\"folder_name\":\"" + unicodeEscaped("Inbox") +
                        "\",\"snippet\":\"\"}"),
              std::string::npos)
        << body;

    // Opens one cached mail by session and msgid without a new search.
    const auto get = [&](const std::string& sessionId, const std::string& msgid) {
        return fixture.exchange.getAsAccount("/node/do;sessid=" + sessionId + "?action=vn.mail.get&msgid=" + msgid);
    };
    const std::string item = bodyOf(get(session, "m2@example.com"));
    EXPECT_NE(item.find("\"item\":{\n\"sub\":\"" + unicodeEscaped("Second giraffe") + "\",\"to\":\"" +
                        unicodeEscaped("bob@example.com") + "\",\"from\":\"" + unicodeEscaped("alice@example.com") +
                        "\",\"replyto\":\"\",\"received\":\"2023/11/14 19:20\",\"folder_name\":\"" +
                        unicodeEscaped("Inbox") + "\",\"content\":\"" + unicodeEscaped("body of Second giraffe") +
                        "\"}"),
              std::string::npos)
        << item;
    EXPECT_EQ(value(item, "status"), "200");

    // An msgid that was not in the result and a session that was never created are both answered
    // 400.
    EXPECT_EQ(status(get(session, "m3@example.com")), "400");
    EXPECT_EQ(status(get("ffffffffffffffff", "m1@example.com")), "400");
    // A files search in the session leaves no mail to open.
    fixture.search("q=giraffe&page=0", session);
    EXPECT_EQ(status(get(session, "m1@example.com")), "400");
}

}  // namespace
}  // namespace velmora
