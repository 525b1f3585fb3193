// Share links, the stores kept in the profile folder and the system actions, against the
// real server over real sockets.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

std::string accountHeader()
{
    return "Authorization: " + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n";
}

std::string passwordHeader(const std::string& password)
{
    return "Authorization: " + basicCredentials("visitor", password) + "\r\n";
}

std::int64_t systemSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The value of the first "key":"value" in a document; empty when there is none.
std::string field(const std::string& document, const std::string& key)
{
    const std::string marker = "\"" + key + "\":\"";
    const auto at = document.find(marker);
    if (at == std::string::npos)
        return {};
    const auto start = at + marker.size();
    return document.substr(start, document.find('"', start) - start);
}

// Every value of "key" in a document, in order.
std::vector<std::string> fields(const std::string& document, const std::string& key)
{
    std::vector<std::string> values;
    const std::string marker = "\"" + key + "\":\"";
    for (auto at = document.find(marker); at != std::string::npos; at = document.find(marker, at + 1)) {
        const auto start = at + marker.size();
        values.push_back(document.substr(start, document.find('"', start) - start));
    }
    return values;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The item of a ticket list that holds code, from its "{" to its "}"; empty when absent.
std::string listedItem(const std::string& list, const std::string& code)
{
    const auto at = list.find("\"ticketcode\":\"" + code + "\"");
    if (at == std::string::npos)
        return {};
    const auto start = list.rfind('{', at);
    return list.substr(start, list.find('}', at) + 1 - start);
}

// A response without its Date field, for comparing two answers.
std::string withoutDate(const ParsedResponse& response)
{
    std::string text = response.statusLine + "\n";
    for (const auto& [name, value] : response.headers) {
        if (name != "Date")
            text += name + ": " + value + "\n";
    }
    return text + "\n" + response.body;
}

// A profile folder with the server on it; the server can be stopped and started again on
// the same folder. MyStorage holds a.txt and photos/ (p1.jpg, sub/b.txt).
class LiveNode {
public:
    LiveNode() { prepareProfile(m_dir.path()); }

    void start()
    {
        m_server = std::make_unique<ServerProcess>(m_dir.path());
        if (!std::filesystem::exists(storage() + "/a.txt")) {
            std::filesystem::create_directories(storage() + "/photos/sub");
            writeFile(storage() + "/a.txt", "hello");
            writeFile(storage() + "/photos/p1.jpg", "jpeg");
            writeFile(storage() + "/photos/sub/b.txt", "bee");
        }
    }
    // An orderly stop; the exit status.
    int stop()
    {
        const int status = m_server->stop(SIGTERM);
        m_server.reset();
        return status;
    }

    const TempDir& dir() const { return m_dir; }
    std::string storage() const { return m_dir.path() + "/RootDir/MyStorage"; }
    std::string log() const { return readFile(storage() + "/vldsktop.log"); }

    ParsedResponse get(const std::string& target, const std::string& headers = "") const
    {
        RawClient client(m_server->port());
        client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
        return parseResponse(client.readResponse());
    }
    // An action of the web API with the account's credentials; the document.
    std::string call(const std::string& query) const
    {
        const ParsedResponse response = get("/node/do?action=" + query, accountHeader());
        EXPECT_EQ(response.statusLine, "HTTP/1.0 200 OK") << query;
        return response.body;
    }
    // Adds a ticket and returns its code.
    std::string addTicket(const std::string& query) const
    {
        const std::string code = field(call("sys.ticket.add&" + query), "ticketcode");
        EXPECT_EQ(code.size(), 16u) << query;
        return code;
    }
    ParsedResponse open(const std::string& link, const std::string& headers = "") const
    {
        return get("/node/@vn.ticket.get/" + link, headers);
    }

private:
    TempDir m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

class ShareLinkOverHttp : public ::testing::Test {
protected:
    void SetUp() override { m_node.start(); }
    LiveNode m_node;
};

TEST_F(ShareLinkOverHttp, TicketLifeCycle)
{
    const std::int64_t before = systemSeconds();
    const std::string plain = m_node.addTicket("path=/node/MyStorage/a.txt");
    // The web interface names paths without the node.
    const std::string locked = m_node.addTicket("path=/MyStorage/a.txt&password=s3cret");
    const std::string dated = m_node.addTicket("path=/node/MyStorage/a.txt&expireday=2&password=pw");
    const std::string folder = m_node.addTicket("path=/node/MyStorage/photos");
    const std::string lockedFolder = m_node.addTicket("path=/node/MyStorage/photos/&password=s3cret");
    const std::string deleted = m_node.addTicket("path=/node/MyStorage/a.txt");
    // Expires once the second of its creation is over.
    const std::string expiring = m_node.addTicket("path=/node/MyStorage/a.txt&expireday=0");
    const std::int64_t after = systemSeconds();

    const std::string list = m_node.call("sys.ticket.getList");
    EXPECT_EQ(fields(list, "ticketcode").size(), 7u) << list;
    struct Listed {
        std::string code;
        std::string path;
        const char* authRequired;
        const char* password;
        std::set<std::string> expiretimes;  // the date may fall on either side of midnight
    };
    const Listed listed[] = {
        {plain, "/node/MyStorage/a.txt", "0", "なし", {"無期限"}},
        {locked, "/MyStorage/a.txt", "1", "s3cret", {"無期限"}},
        {dated, "/node/MyStorage/a.txt", "1", "pw", {localDate(before + 2 * 86400), localDate(after + 2 * 86400)}},
        {folder, "/node/MyStorage/photos", "0", "なし", {"無期限"}},
    };
    for (const auto& row : listed) {
        const std::string item = listedItem(list, row.code);
        EXPECT_EQ(field(item, "path"), unicodeEscaped(row.path)) << item;
        EXPECT_EQ(field(item, "auth_required"), row.authRequired) << item;
        EXPECT_EQ(field(item, "password"), row.password) << item;
        EXPECT_TRUE(row.expiretimes.contains(field(item, "expiretime"))) << item;
    }

    // A deleted ticket's link stops working at once.
    EXPECT_EQ(m_node.open(deleted).body, "hello");
    EXPECT_NE(m_node.call("sys.ticket.del&ticketcode=" + deleted).find("\"status\":\"200\""), std::string::npos);
    EXPECT_TRUE(listedItem(m_node.call("sys.ticket.getList"), deleted).empty());
    const std::string deleted404 = withoutDate(m_node.open(deleted));

    const std::string realm = "Basic realm=\"Enter Ticket Password\"";
    const std::string href = "\"href\":\"/@vn.ticket.get/" + folder;
    struct Case {
        const char* label;
        std::string link;
        std::string headers;
        int status;
        std::string body;  // exact for files, a fragment for listings
        bool exact;
    };
    const Case cases[] = {
        {"file", plain, "", 200, "hello", true},
        {"expiry ahead", dated, passwordHeader("pw"), 200, "hello", true},
        {"password asked for", locked, "", 401, "", true},
        {"wrong password", locked, passwordHeader("wrong"), 401, "", true},
        {"the account's credentials are no ticket password", locked, accountHeader(), 401, "", true},
        {"right password", locked, passwordHeader("s3cret"), 200, "hello", true},
        {"folder listing", folder, "", 200, href + "/p1.jpg\"", false},
        {"folder listing shows subfolders", folder + "/", "", 200, href + "/sub\"", false},
        {"file inside the folder", folder + "/sub/b.txt", "", 200, "bee", true},
        {"missing file inside the folder", folder + "/none.txt", "", 404, "", true},
        {"locked folder", lockedFolder, "", 401, "", true},
        {"file inside a locked folder", lockedFolder + "/sub/b.txt", "", 401, "", true},
        {"file inside a locked folder with its password", lockedFolder + "/sub/b.txt", passwordHeader("s3cret"), 200,
         "bee", true},
    };
    for (const auto& c : cases) {
        const ParsedResponse response = m_node.open(c.link, c.headers);
        EXPECT_EQ(response.statusLine.substr(9, 3), std::to_string(c.status)) << c.label;
        if (c.exact) {
            EXPECT_EQ(response.body, c.body) << c.label;
        } else {
            EXPECT_NE(response.body.find(c.body), std::string::npos) << c.label << "\n" << response.body;
        }
        EXPECT_EQ(response.header("WWW-Authenticate"), c.status == 401 ? std::optional(realm) : std::nullopt) << c.label;
    }
    // A page's script asks for the password itself, so the browser shows no dialog of its own.
    const ParsedResponse asked = m_node.open(locked, "Sec-Fetch-Mode: cors\r\n");
    EXPECT_EQ(asked.statusLine.substr(9, 3), "401");
    EXPECT_EQ(asked.header("WWW-Authenticate"), std::nullopt);
    // A listing shows the link's own paths, never where the folder lies.
    const std::string listing = m_node.open(folder).body;
    for (const std::string& owners : {m_node.dir().path(), unicodeEscaped(m_node.dir().path())})
        EXPECT_EQ(listing.find(owners), std::string::npos) << listing;

    // Deleted, unknown and expired codes are told apart by nothing. (Five failures in all
    // within this test, the last one its last request: a sixth attempt of this address
    // would be answered 429.)
    const ParsedResponse unknown = m_node.open("0123456789abcdef");
    EXPECT_EQ(unknown.statusLine, "HTTP/1.0 404 Not Found");
    EXPECT_EQ(unknown.body, "");
    const std::string unknown404 = withoutDate(unknown);
    std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::seconds(after + 1)) + 20ms);
    // An expired ticket is still listed, as expired.
    EXPECT_EQ(field(listedItem(m_node.call("sys.ticket.getList"), expiring), "expiretime"), "期限切れ");
    const std::string expired404 = withoutDate(m_node.open(expiring));
    EXPECT_EQ(deleted404, unknown404);
    EXPECT_EQ(expired404, unknown404);
}


// A shared folder's name and a ticket password reach the link as they were written: "&" in
// either is part of it, and a password whose Base64 form holds "+" opens the link.
TEST_F(ShareLinkOverHttp, AmpersandsAndPlusSignsSurviveTheWayThrough)
{
    std::filesystem::create_directories(m_node.storage() + "/Tom&Jerry");
    writeFile(m_node.storage() + "/Tom&Jerry/inside.txt", "in");
    std::filesystem::create_directories(m_node.storage() + "/Tom");
    writeFile(m_node.storage() + "/Tom/wrong.txt", "wrong");
    const std::string password = "pa&ss>>>";  // "visitor:pa&ss>>>" is "dmlzaXRvcjpwYSZzcz4+Pg=="
    ASSERT_NE(basicCredentials("visitor", password).find('+'), std::string::npos);

    const std::string code = m_node.addTicket("path=/node/MyStorage/Tom%26Jerry/&password=pa%26ss%3E%3E%3E");
    const std::string item = listedItem(m_node.call("sys.ticket.getList"), code);
    EXPECT_EQ(field(item, "path"), unicodeEscaped("/node/MyStorage/Tom&Jerry/")) << item;
    EXPECT_EQ(field(item, "password"), password) << item;

    EXPECT_EQ(m_node.open(code + "/inside.txt", passwordHeader(password)).body, "in");
    EXPECT_EQ(m_node.open(code + "/wrong.txt", passwordHeader(password)).statusLine.substr(9, 3), "404");
    EXPECT_EQ(m_node.open(code + "/inside.txt", passwordHeader("pa")).statusLine.substr(9, 3), "401");
}

TEST_F(ShareLinkOverHttp, MappingsAndTicketsSurviveARestart)
{
    const std::string shared = m_node.dir().path() + "/shared";
    std::filesystem::create_directories(shared);
    writeFile(shared + "/x.txt", "from a mapping of the API");
    EXPECT_NE(m_node.call("sys.mapping.add&name=extra&displayname=Extra&path=" + shared).find("\"status\":\"200\""),
              std::string::npos);
    const std::string throughMapping = m_node.addTicket("path=/node/extra/x.txt&password=pa55");
    const std::string dated = m_node.addTicket("path=/node/MyStorage/photos&expireday=5");
    const std::string mappings = m_node.call("sys.mapping.getList");
    const std::string tickets = m_node.call("sys.ticket.getList");
    ASSERT_NE(mappings.find("\"name\":\"extra\",\"path\":\"" + unicodeEscaped(shared) + "\",\"displayname\":\"Extra\""),
              std::string::npos)
        << mappings;

    EXPECT_EQ(m_node.stop(), 0);
    m_node.start();

    // Both lists come back as they were, expiry and password included.
    EXPECT_EQ(m_node.call("sys.mapping.getList"), mappings);
    EXPECT_EQ(m_node.call("sys.ticket.getList"), tickets);
    EXPECT_EQ(m_node.open(throughMapping).statusLine.substr(9, 3), "401");
    EXPECT_EQ(m_node.open(throughMapping, passwordHeader("pa55")).body, "from a mapping of the API");
    EXPECT_EQ(m_node.open(dated + "/sub/b.txt").body, "bee");

    // A deletion is kept too.
    m_node.call("sys.ticket.del&ticketcode=" + dated);
    m_node.call("sys.mapping.del&name=extra");
    EXPECT_EQ(m_node.stop(), 0);
    m_node.start();
    const std::string remaining = m_node.call("sys.ticket.getList");
    EXPECT_EQ(fields(remaining, "ticketcode"), std::vector<std::string>{throughMapping}) << remaining;
    EXPECT_EQ(m_node.call("sys.mapping.getList").find("extra"), std::string::npos);
}

TEST(ShareLinkStores, DamagedStoresAreLoggedAndReadAsEmpty)
{
    LiveNode node;
    writeFile(node.dir().file("tickets.db"), "garbage, not a store");
    writeFile(node.dir().file("mapping.db"), std::string(40, '\x5a'));
    node.start();

    const std::string tickets = node.call("sys.ticket.getList");
    EXPECT_TRUE(fields(tickets, "ticketcode").empty()) << tickets;
    EXPECT_EQ(field(tickets, "status"), "200");
    const std::string mappings = node.call("sys.mapping.getList");
    EXPECT_EQ(fields(mappings, "name"), (std::vector<std::string>{"/", ".auth", "public_html", "MyStorage"})) << mappings;

    // The next change replaces the damaged store with a sound one.
    const std::string code = node.addTicket("path=/node/MyStorage/a.txt");
    EXPECT_EQ(node.stop(), 0);
    const auto damaged = [&](const char* store) {
        return "Store " + node.dir().file(store) + " is damaged and was read as empty";
    };
    EXPECT_EQ(occurrences(node.log(), damaged("tickets.db")), 1u) << node.log();
    EXPECT_EQ(occurrences(node.log(), damaged("mapping.db")), 1u) << node.log();
    node.start();
    EXPECT_EQ(fields(node.call("sys.ticket.getList"), "ticketcode"), std::vector<std::string>{code});
    EXPECT_EQ(node.open(code).body, "hello");
    EXPECT_EQ(node.stop(), 0);
    EXPECT_EQ(occurrences(node.log(), damaged("tickets.db")), 1u) << node.log();
}

TEST_F(ShareLinkOverHttp, RepeatedFailuresOfOnePeerAreAnsweredTooManyRequests)
{
    const std::string code = m_node.addTicket("path=/node/MyStorage/a.txt");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(m_node.open("0123456789abcde" + std::to_string(i)).statusLine.substr(9, 3), "404") << i;
    // From then on every attempt of the address is answered without being judged, the
    // right code and the account's credentials included, and no thread waits for it.
    for (const std::string& link : {std::string("0123456789abcdeX"), code}) {
        const ParsedResponse refused = m_node.open(link);
        EXPECT_EQ(refused.statusLine, "HTTP/1.0 429 Too Many Requests") << link;
        EXPECT_EQ(refused.header("Retry-After"), "1") << link;
        EXPECT_EQ(refused.body, "") << link;
    }
    EXPECT_EQ(m_node.get("/node/do?action=sys.ticket.getList", accountHeader()).statusLine.substr(9, 3), "429");
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(m_node.open(code).body, "hello");
}

class SystemApiOverHttp : public ::testing::Test {
protected:
    void SetUp() override { m_node.start(); }
    LiveNode m_node;
};

TEST_F(SystemApiOverHttp, SnsAuthThenTokenHandsOverTheCredentials)
{
    const std::string auth = m_node.call("vn.sns.auth");
    const std::string session = field(auth, "sessid");
    ASSERT_EQ(session.size(), 16u) << auth;
    EXPECT_EQ(field(auth, "status"), "200");

    const ParsedResponse token = m_node.get("/node/do;sessid=" + session + "?action=vn.sns.getToken");
    EXPECT_EQ(token.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(token.header("Set-Cookie"), basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword));
    EXPECT_EQ(token.header("Content-Type"), "image/gif");
    EXPECT_EQ(token.header("Content-Length"), "43");
    ASSERT_EQ(token.body.size(), 43u);
    EXPECT_EQ(token.body.substr(0, 6), "GIF89a");
    EXPECT_EQ(token.body.back(), ';');

    EXPECT_EQ(m_node.get("/node/do;sessid=0123456789abcdef?action=vn.sns.getToken").statusLine.substr(9, 3), "403");
    EXPECT_EQ(m_node.get("/node/do?action=vn.sns.getToken").statusLine.substr(9, 3), "403");
}

TEST_F(SystemApiOverHttp, AccountActionsRefuseAnyoneElse)
{
    const std::string wrong = "Authorization: " + basicCredentials(ServerProcess::kAccount, "wrong") + "\r\n";
    const char* actions[] = {
        "sys.ticket.getList",
        "sys.ticket.add&path=/node/MyStorage/a.txt",
        "sys.ticket.del&ticketcode=0123456789abcdef",
        "sys.ticket.clear",
        "sys.mapping.getList",
        "sys.mapping.add&name=intruder&path=/tmp",
        "sys.mapping.del&name=MyStorage",
        "sys.info.info",
        "sys.info.log",
        "sys.ctrl.taskapp",
        "vn.auth.tellSessId&sessid=0123456789abcdef&timeout=60",
        "vn.sns.auth",
    };
    // Wrong passwords for the first few only: a sixth guess would be answered 429.
    int guesses = 0;
    for (const char* action : actions) {
        for (const std::string& credentials : {std::string(), wrong}) {
            if (!credentials.empty() && ++guesses > 4)
                continue;
            const ParsedResponse response = m_node.get(std::string("/node/do?action=") + action, credentials);
            EXPECT_EQ(response.statusLine.substr(9, 3), "401") << action << (credentials.empty() ? "" : " wrong password");
            EXPECT_EQ(response.header("WWW-Authenticate"), "Basic realm=\"Enter Your email and Pass\"") << action;
            EXPECT_EQ(response.body, "") << action;
        }
    }
    // The refusals changed nothing.
    EXPECT_TRUE(fields(m_node.call("sys.ticket.getList"), "ticketcode").empty());
    const std::string mappings = m_node.call("sys.mapping.getList");
    EXPECT_EQ(mappings.find("intruder"), std::string::npos);
    EXPECT_NE(mappings.find("\"name\":\"MyStorage\""), std::string::npos);

    // The status is open to anyone.
    const ParsedResponse status = m_node.get("/node/do?action=sys.info.status");
    EXPECT_EQ(status.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(field(status.body, "code"), "2") << status.body;
    EXPECT_EQ(field(status.body, "status"), "200") << status.body;

    // The same calls with the account's credentials go through.
    for (const char* action : actions)
        EXPECT_EQ(m_node.get(std::string("/node/do?action=") + action, accountHeader()).statusLine, "HTTP/1.0 200 OK")
            << action;
    EXPECT_EQ(fields(m_node.call("sys.ticket.getList"), "ticketcode").size(), 1u);
}

}  // namespace
}  // namespace velmora::testing
