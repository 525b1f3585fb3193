/*
 * Drives WebDAV LOCK and UNLOCK end to end through testing::Exchange. Each test sends raw requests
 * and checks status codes, headers, XML bodies and files on disk. LockExchange connects the method
 * handlers to a LockTable whose clock reads the test's own now field, so timeouts are tested by
 * advancing that field instead of waiting. Its lock helper strips the angle brackets from
 * Lock-Token, so tests wrap the bare token again as "(<token>)" in If headers and "<token>" in
 * Lock-Token headers. The tests cover creation, conflicts by scope and depth, token-guarded
 * writes, If evaluation, refresh, expiry and unlock.
 */
#include "dav/DavTestSupport.h"
#include "http/EntityTag.h"
#include "dav/LockTable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora {
namespace {

using testing::Exchange;
using testing::statusOf;
using testing::readFile;
using testing::writeFile;

// The scope is the element name put into lockscope, such as exclusive or shared, and the locktype
// is always write. Owner XML is inserted unescaped, and the owner element is left out when owner
// is empty.
std::string lockInfo(const std::string& scope, const std::string& owner = "")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:" + scope +
           "/></D:lockscope><D:locktype><D:write/></D:locktype>" +
           (owner.empty() ? "" : "<D:owner>" + owner + "</D:owner>") + "</D:lockinfo>";
}

// The WebDAV handlers over one lock table whose clock the test moves.
struct LockExchange : testing::Exchange {
    // The lock table's time in seconds. A Second-60 lock taken at 5000 still holds at 5059 and is
    // gone at 5060.
    std::int64_t now = 5000;
    // The lambda holds this object's pointer, so each time the table reads the clock it sees the
    // current now.
    std::shared_ptr<LockTable> locks = std::make_shared<LockTable>([this] { return now; });

    // Replaces the base exchange's handlers so every request goes through this lock table.
    LockExchange() { handlers = std::make_shared<DavMethodHandlers>(nullptr, locks); }

    // Takes a lock and hands back its token; empty when the answer is not 200 or 201.
    std::string lock(const std::string& target, const std::string& scope = "exclusive",
                     const std::string& headers = "")
    {
        const auto response = send("LOCK", target, headers, lockInfo(scope));
        const auto token = response.header("Lock-Token");
        // The size check comes before substr so that a token shorter than its two brackets cannot
        // give a negative length.
        if ((statusOf(response) != 200 && statusOf(response) != 201) || !token || token->size() < 2)
            return {};
        return token->substr(1, token->size() - 2);
    }

    int status(const std::string& method, const std::string& target, const std::string& headers = "",
               const std::string& body = "")
    {
        return statusOf(send(method, target, headers, body));
    }
};

// A successful PUT may answer 200, 201 or 204, so tests that don't care which use this range.
bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

// The body must match byte for byte, with the activelock children in this order. The lockroot
// keeps the percent-encoded target as requested, while the file on disk has a real space. Locking
// an existing file answers 200 and leaves its content alone.
TEST(CHttp_LOCK, LockOfAFileAnswersItsTokenAndLockDiscovery)
{
    LockExchange exchange;
    writeFile(exchange.file("a b.txt"), "content");

    const auto response = exchange.send("LOCK", "/node/MyStorage/a%20b.txt", "Depth: 0\r\nTimeout: Second-100\r\n",
                                        lockInfo("exclusive", "<D:href>http://example.com/~me</D:href>"));

    EXPECT_EQ(statusOf(response), 200);
    const auto token = response.header("Lock-Token");
    ASSERT_TRUE(token);
    ASSERT_TRUE(token->starts_with("<opaquelocktoken:") && token->ends_with(">")) << *token;
    EXPECT_EQ(response.header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(response.body, "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>"
                             "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope><D:exclusive/></D:lockscope>"
                             "<D:depth>0</D:depth><D:owner><D:href>http://example.com/~me</D:href></D:owner>"
                             "<D:timeout>Second-100</D:timeout><D:locktoken><D:href>" +
                                 token->substr(1, token->size() - 2) +
                                 "</D:href></D:locktoken><D:lockroot><D:href>/node/MyStorage/a%20b.txt</D:href>"
                                 "</D:lockroot></D:activelock></D:lockdiscovery></D:prop>");
    EXPECT_EQ(readFile(exchange.file("a b.txt")), "content");
}

// Both the default namespace and the owner's own prefix are rewritten: the owner element comes
// back under prefix o, with its CDATA turned into escaped text. A folder with no Depth header is
// locked at depth infinity, and "Timeout: Infinite" is reported as Second-3600.
TEST(CHttp_LOCK, OwnerScopeAndDepthComeFromTheRequest)
{
    LockExchange exchange;
    std::filesystem::create_directory(exchange.file("dir"));
    // A default namespace and an owner in a namespace of its own, as some clients write it.
    const auto response = exchange.send(
        "LOCK", "/node/MyStorage/dir/", "Timeout: Infinite\r\n",
        "<?xml version=\"1.0\"?><!-- note --><lockinfo xmlns='DAV:'><lockscope><shared/></lockscope><locktype><write/>"
        "</locktype><owner><x:who xmlns:x=\"urn:people\" kind=\"a\">A &amp; B<![CDATA[<c>]]></x:who></owner></lockinfo>");
    EXPECT_EQ(statusOf(response), 200);
    EXPECT_NE(response.body.find("<D:lockscope><D:shared/></D:lockscope><D:depth>infinity</D:depth><D:owner><o:who "
                                 "xmlns:o=\"urn:people\" kind=\"a\">A &amp; B&lt;c&gt;</o:who></D:owner>"
                                 "<D:timeout>Second-3600</D:timeout>"),
              std::string::npos)
        << response.body;
    EXPECT_NE(response.body.find("<D:lockroot><D:href>/node/MyStorage/dir/</D:href>"), std::string::npos);
}

// The cases cover a body that is not XML, a missing scope or type, elements outside the DAV
// namespace, a read locktype, a DOCTYPE with an entity, a second root, and Depth 1.
TEST(CHttp_LOCK, MalformedRequestsAre400)
{
    LockExchange exchange;
    writeFile(exchange.file("a.txt"), "");
    const std::pair<std::string, std::string> cases[] = {
        {"", "not xml"},
        {"", "<D:lockinfo xmlns:D=\"DAV:\"><D:locktype><D:write/></D:locktype></D:lockinfo>"},
        {"", "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope></D:lockinfo>"},
        {"", "<lockinfo><lockscope><exclusive/></lockscope><locktype><write/></locktype></lockinfo>"},
        {"", "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:read/>"
             "</D:locktype></D:lockinfo>"},
        {"", "<!DOCTYPE x [<!ENTITY e \"e\">]>" + lockInfo("exclusive")},
        {"", lockInfo("exclusive") + "<second/>"},
        {"Depth: 1\r\n", lockInfo("exclusive")},
        // An empty body asks for a refresh, which needs the token in "If".
        {"", ""},
    };
    for (const auto& [headers, body] : cases)
        EXPECT_EQ(exchange.status("LOCK", "/node/MyStorage/a.txt", headers, body), 400) << headers << body;
    // No rejected request may leave a lock in the table.
    EXPECT_EQ(exchange.locks->size(), 0u);
}

// Locking a name that does not exist creates an empty file and answers 201 rather than 200.
TEST(CHttp_LOCK, LockOfAMissingNameCreatesAnEmptyFile)
{
    LockExchange exchange;
    const auto response = exchange.send("LOCK", "/node/MyStorage/new.txt", "", lockInfo("exclusive"));
    EXPECT_EQ(statusOf(response), 201);
    EXPECT_TRUE(response.header("Lock-Token"));
    ASSERT_TRUE(std::filesystem::is_regular_file(exchange.file("new.txt")));
    EXPECT_EQ(readFile(exchange.file("new.txt")), "");

    // Nothing is created, and no lock is left behind, where the name cannot be made.
    EXPECT_EQ(exchange.status("LOCK", "/node/MyStorage/missing/new.txt", "", lockInfo("exclusive")), 409);
    // A missing name ending in '/' is answered 409 and no folder is made. The single lock left is
    // the one on new.txt.
    EXPECT_EQ(exchange.status("LOCK", "/node/MyStorage/newdir/", "", lockInfo("exclusive")), 409);
    EXPECT_FALSE(std::filesystem::exists(exchange.file("newdir")));
    EXPECT_EQ(exchange.locks->size(), 1u);
}

// Finder locks the "._" file it is about to write; the write is dropped, and the lock must
// not leave an empty file behind.
TEST(CHttp_LOCK, LockOfADesktopMetadataNameCreatesNothing)
{
    LockExchange exchange;
    // For these names LOCK answers 200 and PUT succeeds, yet nothing is written. The raw header
    // keeps its brackets, so it goes into If and Lock-Token as it is.
    for (const std::string name : {"._a.txt", ".DS_Store"}) {
        SCOPED_TRACE(name);
        const std::string target = "/node/MyStorage/" + name;
        const auto locked = exchange.send("LOCK", target, "", lockInfo("exclusive"));
        EXPECT_EQ(statusOf(locked), 200);
        const std::string token = locked.header("Lock-Token").value_or("");
        ASSERT_GT(token.size(), 2u);
        EXPECT_EQ(exchange.status("PUT", target, "If: (" + token + ")\r\n", "resource fork"), 200);
        EXPECT_EQ(exchange.status("UNLOCK", target, "Lock-Token: " + token + "\r\n"), 204);
        EXPECT_FALSE(std::filesystem::exists(exchange.file(name)));
    }
    // The storage folder is still empty after both names are locked, written and unlocked.
    EXPECT_TRUE(std::filesystem::is_empty(exchange.storage));
}

// An exclusive lock blocks any second lock, and shared locks may stack. A folder LOCK with no
// Depth is depth infinity, so it conflicts with shared locks below it, while depth 0 does not. A
// shared infinity lock on top blocks an exclusive lock on a child but allows a shared one.
TEST(CHttp_LOCK, ConflictingLocksAre423)
{
    LockExchange exchange;
    writeFile(exchange.file("a.txt"), "");
    std::filesystem::create_directories(exchange.file("dir/sub"));
    writeFile(exchange.file("dir/sub/f"), "");
    std::filesystem::create_directories(exchange.file("top"));
    writeFile(exchange.file("top/s.txt"), "");

    ASSERT_FALSE(exchange.lock("/node/MyStorage/a.txt").empty());
    EXPECT_EQ(exchange.status("LOCK", "/node/MyStorage/a.txt", "", lockInfo("shared")), 423);
    EXPECT_EQ(exchange.status("LOCK", "/node/MyStorage/a.txt", "", lockInfo("exclusive")), 423);

    ASSERT_FALSE(exchange.lock("/node/MyStorage/dir/sub/f", "shared").empty());
    EXPECT_FALSE(exchange.lock("/node/MyStorage/dir/sub/f", "shared").empty());
    // A depth-infinity lock would cover the shared ones below it; a depth-0 one would not.
    EXPECT_EQ(exchange.status("LOCK", "/node/MyStorage/dir/", "", lockInfo("exclusive")), 423);
    EXPECT_FALSE(exchange.lock("/node/MyStorage/dir/", "exclusive", "Depth: 0\r\n").empty());

    ASSERT_FALSE(exchange.lock("/node/MyStorage/top/", "shared").empty());
    EXPECT_EQ(exchange.status("LOCK", "/node/MyStorage/top/s.txt", "", lockInfo("exclusive")), 423);
    EXPECT_FALSE(exchange.lock("/node/MyStorage/top/s.txt", "shared").empty());
}

// Every case changes something under a lock without sending that lock's token. New names inside
// the infinity-locked dir, and DELETE or MOVE of tree with a shared lock deep inside, are held up
// too. Each must answer 423 with lock-token-submitted.
TEST(CHttp_LOCK, WritesWithoutTheTokenAre423AndChangeNothing)
{
    LockExchange exchange;
    writeFile(exchange.file("a.txt"), "locked");
    std::filesystem::create_directories(exchange.file("dir"));
    writeFile(exchange.file("dir/f"), "inside");
    std::filesystem::create_directories(exchange.file("tree/sub"));
    writeFile(exchange.file("tree/sub/f"), "deep");
    const std::string fileToken = exchange.lock("/node/MyStorage/a.txt", "exclusive", "Depth: 0\r\n");
    const std::string folderToken = exchange.lock("/node/MyStorage/dir/");
    ASSERT_FALSE(exchange.lock("/node/MyStorage/tree/sub/f", "shared").empty());
    ASSERT_FALSE(fileToken.empty() || folderToken.empty());
    // A snapshot of the whole storage tree, compared after the loop to prove that no refused
    // request changed anything.
    const auto before = davtest::tree(exchange.storage);

    // A header that holds, but with the token of a lock elsewhere.
    const std::string otherToken = "If: <http://example.com:8080/node/MyStorage/dir/> (<" + folderToken + ">)\r\n";
    const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
        {"PUT", "/node/MyStorage/a.txt", "", "new"},
        {"PUT", "/node/MyStorage/a.txt", otherToken, "new"},
        {"PUT", "/node/MyStorage/dir/f", "", "new"},
        {"PUT", "/node/MyStorage/dir/g", "", "new"},
        {"DELETE", "/node/MyStorage/a.txt", "", ""},
        {"DELETE", "/node/MyStorage/dir/f", "", ""},
        {"DELETE", "/node/MyStorage/tree", "", ""},
        {"MKCOL", "/node/MyStorage/dir/new", "", ""},
        {"MOVE", "/node/MyStorage/a.txt", "Destination: /node/MyStorage/b.txt\r\n", ""},
        {"MOVE", "/node/MyStorage/tree/", "Destination: /node/MyStorage/tree2/\r\n", ""},
        {"PROPPATCH", "/node/MyStorage/a.txt", "",
         "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><x xmlns=\"urn:x\">1</x></D:prop></D:set>"
         "</D:propertyupdate>"},
    };
    for (const auto& [method, target, headers, body] : cases) {
        const auto response = exchange.send(method, target, headers, body);
        EXPECT_EQ(statusOf(response), 423) << method << " " << target << " " << headers;
        EXPECT_NE(response.body.find("<D:lock-token-submitted>"), std::string::npos);
    }
    EXPECT_EQ(davtest::tree(exchange.storage), before);

    // Who has no credentials learns nothing about locks; reading is never held up.
    EXPECT_EQ(exchange.status("PUT", "/node/MyStorage/a.txt", "Authorization: Basic eDp5\r\n", "new"), 401);
    EXPECT_EQ(exchange.status("PROPFIND", "/node/MyStorage/a.txt", "Depth: 0\r\n"), 207);
}

// An untagged If list applies to the request URI, and a tagged one names its resource by absolute
// URL. A folder's token lets MKCOL and PUT create names inside the folder. DELETE with the file's
// token drops its lock too, leaving only the folder's lock, so a later PUT without a token creates
// the file anew with 201.
TEST(CHttp_LOCK, WritesWithTheTokenGoThroughAndLocksGoWithTheResource)
{
    LockExchange exchange;
    writeFile(exchange.file("a.txt"), "old");
    std::filesystem::create_directories(exchange.file("dir"));
    const std::string fileToken = exchange.lock("/node/MyStorage/a.txt");
    const std::string folderToken = exchange.lock("/node/MyStorage/dir");
    ASSERT_FALSE(fileToken.empty() || folderToken.empty());

    EXPECT_TRUE(isSuccess(exchange.status("PUT", "/node/MyStorage/a.txt", "If: (<" + fileToken + ">)\r\n", "one")));
    // Tagged with the absolute URL, as clients that keep a lock store send it.
    EXPECT_TRUE(isSuccess(exchange.status(
        "PUT", "/node/MyStorage/a.txt",
        "If: <http://example.com:8080/node/MyStorage/a.txt> (<" + fileToken + ">)\r\n", "two")));
    EXPECT_EQ(readFile(exchange.file("a.txt")), "two");
    // Replacing the file kept the lock.
    EXPECT_EQ(exchange.status("PUT", "/node/MyStorage/a.txt", "", "three"), 423);

    const std::string folderIf = "If: <http://example.com:8080/node/MyStorage/dir/> (<" + folderToken + ">)\r\n";
    EXPECT_EQ(exchange.status("MKCOL", "/node/MyStorage/dir/sub", folderIf), 201);
    EXPECT_EQ(exchange.status("PUT", "/node/MyStorage/dir/sub/f", folderIf, "x"), 201);

    EXPECT_EQ(exchange.status("DELETE", "/node/MyStorage/a.txt", "If: (<" + fileToken + ">)\r\n"), 204);
    EXPECT_EQ(exchange.locks->size(), 1u);
    EXPECT_EQ(exchange.status("PUT", "/node/MyStorage/a.txt", "", "free"), 201);
}

// The entity tag PROPFIND would report for path now.
std::string currentTag(const std::string& path)
{
    struct stat status {};
    ::stat(path.c_str(), &status);
    return entityTag(status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec, status.st_size);
}

// The search resumes after the inserted value, so a value that contains the marker is not replaced
// again.
std::string replaced(std::string text, const std::string& marker, const std::string& value)
{
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
    return text;
}

// Lists are ORed, conditions inside a list are ANDed, <DAV:no-lock> never matches and "Not
// <DAV:no-lock>" always does. A header that holds for no list is 412. A header that holds but
// submits none of the lock's tokens is 423, as in "(<TOKENx>) (Not <DAV:no-lock>)". A bogus tag
// fails both lists of its row, giving 412, and a list tagged with free.txt cannot match a.txt's
// lock.
TEST(CHttp_LOCK, IfHeaderThatHoldsForNoListIs412)
{
    LockExchange exchange;
    writeFile(exchange.file("free.txt"), "free");
    writeFile(exchange.file("a.txt"), "locked");
    const std::string token = exchange.lock("/node/MyStorage/a.txt");
    ASSERT_FALSE(token.empty());

    // TOKEN and TAG stand for the lock's token and the file's entity tag at the time.
    const std::pair<std::string, int> cases[] = {
        {"(<DAV:no-lock>)", 412},
        {"(<TOKENx>) (Not <DAV:no-lock>)", 423},
        {"(<DAV:no-lock> [TAG])", 412},
        {"(<TOKEN> [\"bogus\"]) (Not <DAV:no-lock> [\"bogus\"])", 412},
        {"<http://example.com:8080/node/MyStorage/free.txt> (<TOKEN>)", 412},
        {"(<TOKEN> [TAG])", 200},
        {"(<TOKEN>) (Not <DAV:no-lock>)", 200},
        {"(<TOKEN> [W/TAG]) (Not <DAV:no-lock> [TAG])", 200},
    };
    for (const auto& [condition, expected] : cases) {
        const std::string header = replaced(replaced(condition, "TOKEN", token), "TAG", currentTag(exchange.file("a.txt")));
        const int got = exchange.status("PUT", "/node/MyStorage/a.txt", "If: " + header + "\r\n", "x");
        // Any 2xx is folded into 200, so a case doesn't depend on which success code PUT picks.
        EXPECT_EQ(isSuccess(got) ? 200 : got, expected) << header;
    }

    // An unlocked file is still held to the If header, and a list of only <DAV:no-lock> fails
    // there too. A header that cannot be parsed is 400 rather than 412.
    EXPECT_EQ(exchange.status("PUT", "/node/MyStorage/free.txt", "If: (<DAV:no-lock>)\r\n", "x"), 412);
    EXPECT_EQ(exchange.status("PUT", "/node/MyStorage/free.txt", "If: <unclosed\r\n", "x"), 400);
    // Resource tags arrive percent-encoded and are decoded by the handler.
    writeFile(exchange.file("a b.txt"), "spaced");
    const std::string spaced = exchange.lock("/node/MyStorage/a%20b.txt");
    EXPECT_TRUE(isSuccess(exchange.status("PUT", "/node/MyStorage/a%20b.txt",
                                          "If: <http://example.com:8080/node/MyStorage/a%20b.txt> (<" + spaced + ">)\r\n",
                                          "z")));
    EXPECT_TRUE(isSuccess(exchange.status("PUT", "/node/MyStorage/free.txt", "If: (Not <DAV:no-lock>)\r\n", "y")));
    EXPECT_EQ(readFile(exchange.file("free.txt")), "y");
}

// Both locks run 100 seconds from 5000 and are refreshed at 5090, the folder's through a request
// for dir/f. At 5180 both would have expired without the refresh, yet PUT still gets 423 because
// they now run until 5190. A refresh with an unknown token, or with the token of a lock that does
// not cover the target, is 412.
TEST(CHttp_LOCK, RefreshRestartsTheTimeout)
{
    LockExchange exchange;
    writeFile(exchange.file("a.txt"), "");
    std::filesystem::create_directories(exchange.file("dir"));
    writeFile(exchange.file("dir/f"), "");
    const std::string token = exchange.lock("/node/MyStorage/a.txt", "exclusive", "Timeout: Second-100\r\n");
    const std::string folderToken = exchange.lock("/node/MyStorage/dir/", "exclusive", "Timeout: Second-100\r\n");
    ASSERT_FALSE(token.empty() || folderToken.empty());

    exchange.now += 90;
    const auto refreshed =
        exchange.send("LOCK", "/node/MyStorage/a.txt", "If: (<" + token + ">)\r\nTimeout: Second-100\r\n");
    EXPECT_EQ(statusOf(refreshed), 200);
    EXPECT_NE(refreshed.body.find("<D:locktoken><D:href>" + token + "</D:href>"), std::string::npos);
    EXPECT_NE(refreshed.body.find("<D:timeout>Second-100</D:timeout>"), std::string::npos);
    // A lock inside a locked folder refreshes the folder's lock.
    EXPECT_EQ(exchange.status("LOCK", "/node/MyStorage/dir/f", "If: (<" + folderToken + ">)\r\n"), 200);
    EXPECT_EQ(exchange.status("LOCK", "/node/MyStorage/a.txt", "If: (<opaquelocktoken:unknown>)\r\n"), 412);
    EXPECT_EQ(exchange.status("LOCK", "/node/MyStorage/a.txt", "If: (<" + folderToken + ">)\r\n"), 412);

    exchange.now += 90;
    EXPECT_EQ(exchange.status("PUT", "/node/MyStorage/a.txt", "", "x"), 423);
    EXPECT_EQ(exchange.status("PUT", "/node/MyStorage/dir/f", "", "x"), 423);
}

// A lock ends once now reaches its start plus its timeout. After that, its token is unknown to
// both UNLOCK (409) and refresh (412).
TEST(CHttp_LOCK, ExpiredLocksVanish)
{
    LockExchange exchange;
    writeFile(exchange.file("a.txt"), "");
    const std::string token = exchange.lock("/node/MyStorage/a.txt", "exclusive", "Timeout: Second-60\r\n");
    ASSERT_FALSE(token.empty());
    exchange.now += 59;
    EXPECT_EQ(exchange.status("PUT", "/node/MyStorage/a.txt", "", "x"), 423);
    exchange.now += 1;
    EXPECT_TRUE(isSuccess(exchange.status("PUT", "/node/MyStorage/a.txt", "", "x")));
    EXPECT_EQ(exchange.status("UNLOCK", "/node/MyStorage/a.txt", "Lock-Token: <" + token + ">\r\n"), 409);
    EXPECT_EQ(exchange.status("LOCK", "/node/MyStorage/a.txt", "If: (<" + token + ">)\r\n"), 412);
}

// A missing Lock-Token is 400, and a token that is unknown or belongs to another resource's lock
// is 409. With bad credentials the answer is 401 and the lock stays, which the PUT 423 confirms.
TEST(CHttp_UNLOCK, NeedsTheTokenOfALockCoveringTheTarget)
{
    LockExchange exchange;
    writeFile(exchange.file("a.txt"), "");
    writeFile(exchange.file("b.txt"), "");
    const std::string token = exchange.lock("/node/MyStorage/a.txt");
    const std::string otherToken = exchange.lock("/node/MyStorage/b.txt");
    ASSERT_FALSE(token.empty() || otherToken.empty());

    EXPECT_EQ(exchange.status("UNLOCK", "/node/MyStorage/a.txt"), 400);
    const auto wrong = exchange.send("UNLOCK", "/node/MyStorage/a.txt", "Lock-Token: <opaquelocktoken:foobar>\r\n");
    EXPECT_EQ(statusOf(wrong), 409);
    EXPECT_NE(wrong.body.find("<D:lock-token-matches-request-uri/>"), std::string::npos);
    EXPECT_EQ(exchange.status("UNLOCK", "/node/MyStorage/a.txt", "Lock-Token: <" + otherToken + ">\r\n"), 409);
    EXPECT_EQ(exchange.status("UNLOCK", "/node/MyStorage/a.txt", "Authorization: Basic eDp5\r\nLock-Token: <" + token + ">\r\n"), 401);
    EXPECT_EQ(exchange.status("PUT", "/node/MyStorage/a.txt", "", "x"), 423);

    // Clients differ in whether they keep the angle brackets.
    EXPECT_EQ(exchange.status("UNLOCK", "/node/MyStorage/a.txt", "Lock-Token: " + token + "\r\n"), 204);
    // The first UNLOCK removed the lock, so the same token is unknown now.
    EXPECT_EQ(exchange.status("UNLOCK", "/node/MyStorage/a.txt", "Lock-Token: <" + token + ">\r\n"), 409);
    EXPECT_TRUE(isSuccess(exchange.status("PUT", "/node/MyStorage/a.txt", "", "x")));
    EXPECT_EQ(exchange.status("UNLOCK", "/node/MyStorage/b.txt", "Lock-Token: <" + otherToken + ">\r\n"), 204);
    EXPECT_EQ(exchange.locks->size(), 0u);
}

}  // namespace
}  // namespace velmora
