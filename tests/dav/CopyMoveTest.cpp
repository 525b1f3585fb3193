/*
 * Checks COPY and MOVE on the DAV handlers by comparing the whole of both mapped folders before
 * and after each request. populate builds a fixed tree, and snapshot flattens MyStorage and Other
 * into one map. Each case lists its expected Changes, which are laid over the before-snapshot; a
 * refused case lists none, so the tree must stay untouched. Further tests cover how Destination
 * and If paths are percent-decoded, and how a lock on the destination blocks replacement unless
 * its token is given.
 */
#include "dav/DavTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmora {
namespace {

using testing::Exchange;
using testing::Site;
using testing::statusOf;
using testing::writeFile;

using Changes = std::map<std::string, std::optional<std::string>>;  // nullopt: removed

// MyStorage holds two files and a tree with a link and a FIFO; "Other" is empty.
void populate(Exchange& exchange)
{
    writeFile(exchange.file("a.txt"), "A");
    writeFile(exchange.file("b.txt"), "B");
    std::filesystem::create_directories(exchange.file("dir/deep"));
    writeFile(exchange.file("dir/x.txt"), "X");
    writeFile(exchange.file("dir/deep/y.txt"), "Y");
    // The link target is relative, so a copied or moved link still reads "x.txt".
    std::filesystem::create_symlink("x.txt", exchange.file("dir/link"));
    // Copies leave the FIFO out, while a move takes it along.
    ASSERT_EQ(::mkfifo(exchange.file("dir/pipe").c_str(), 0600), 0);
}

// Both mapped folders, the entries of "Other" marked "Other:".
std::map<std::string, std::string> snapshot(const Exchange& exchange)
{
    // In these tests the keys mark folders with a trailing "/", links with "@" and FIFOs with "|",
    // and a link's value is its target, as the expectations below show.
    auto entries = davtest::tree(exchange.storage);
    for (const auto& [name, contents] : davtest::tree(exchange.other))
        entries["Other:" + name] = contents;
    return entries;
}

// Lists every entry that populate puts under dir, each marked as removed.
const Changes kDirRemoved = {{"dir/", std::nullopt},       {"dir/x.txt", std::nullopt}, {"dir/deep/", std::nullopt},
                             {"dir/deep/y.txt", std::nullopt}, {"dir/link@", std::nullopt}, {"dir/pipe|", std::nullopt}};

// Entries of b override entries of a with the same key; "dir" and "dir/" are different keys, so
// one Changes can remove the folder and add a file named dir.
Changes merged(Changes a, const Changes& b)
{
    for (const auto& [name, value] : b)
        a[name] = value;
    return a;
}

// One request and its expected outcome; changes holds only what differs from the populated tree.
struct TransferCase {
    std::string name;
    std::string method;
    std::string target;
    std::string headers;
    int status;
    Changes changes;
    // Defaults to Private, so only a case that sets Public runs on the public site.
    Site site = Site::Private;
};

TEST(CopyMove, AnswersAndTheFileSystemAfterwards)
{
    // A destination that is replaced answers 204 and a new one answers 201; with Overwrite: F an
    // existing destination answers 412 and nothing changes.
    const TransferCase cases[] = {
        // Files.
        {"copy to absolute URL", "COPY", "/node/MyStorage/a.txt",
         "Destination: http://example.com:8080/node/MyStorage/c.txt\r\n", 201, {{"c.txt", "A"}}},
        {"copy replaces by default", "COPY", "/node/MyStorage/a.txt", "Destination: /node/MyStorage/b.txt\r\n", 204,
         {{"b.txt", "A"}}},
        {"copy overwrite T", "COPY", "/node/MyStorage/a.txt",
         "Destination: /node/MyStorage/b.txt\r\nOverwrite: T\r\n", 204, {{"b.txt", "A"}}},
        {"copy overwrite F", "COPY", "/node/MyStorage/a.txt",
         "Destination: /node/MyStorage/b.txt\r\nOverwrite: F\r\n", 412, {}},
        {"copy file over folder", "COPY", "/node/MyStorage/a.txt", "Destination: /node/MyStorage/dir\r\n", 204,
         merged(kDirRemoved, {{"dir", "A"}})},
        {"destination decoded once", "COPY", "/node/MyStorage/a.txt",
         "Destination: http://example.com:8080/node/MyStorage/c%20%E6%97%A5.txt\r\n", 201, {{"c \xE6\x97\xA5.txt", "A"}}},
        {"copy into other mapping", "COPY", "/node/MyStorage/a.txt", "Destination: /node/Other/a.txt\r\n", 201,
         {{"Other:a.txt", "A"}}},
        // Folders: links stay links, FIFOs are not copied.
        {"copy tree", "COPY", "/node/MyStorage/dir/", "Destination: /node/MyStorage/copy/\r\n", 201,
         {{"copy/", ""},
          {"copy/x.txt", "X"},
          {"copy/deep/", ""},
          {"copy/deep/y.txt", "Y"},
          {"copy/link@", "x.txt"}}},
        {"copy depth 0", "COPY", "/node/MyStorage/dir/", "Destination: /node/MyStorage/copy/\r\nDepth: 0\r\n", 201,
         {{"copy/", ""}}},
        {"copy folder into itself", "COPY", "/node/MyStorage/dir/",
         "Destination: /node/MyStorage/dir/deep/again/\r\n", 403, {}},
        // Moves.
        {"move to new name", "MOVE", "/node/MyStorage/a.txt", "Destination: /node/MyStorage/c.txt\r\n", 201,
         {{"a.txt", std::nullopt}, {"c.txt", "A"}}},
        {"move replaces", "MOVE", "/node/MyStorage/a.txt", "Destination: /node/MyStorage/b.txt\r\n", 204,
         {{"a.txt", std::nullopt}, {"b.txt", "A"}}},
        {"move overwrite F", "MOVE", "/node/MyStorage/a.txt",
         "Destination: /node/MyStorage/b.txt\r\nOverwrite: F\r\n", 412, {}},
        {"move tree to other mapping", "MOVE", "/node/MyStorage/dir", "Destination: /node/Other/moved\r\n", 201,
         merged(kDirRemoved, {{"Other:moved/", ""},
                              {"Other:moved/x.txt", "X"},
                              {"Other:moved/deep/", ""},
                              {"Other:moved/deep/y.txt", "Y"},
                              {"Other:moved/link@", "x.txt"},
                              {"Other:moved/pipe|", ""}})},
        // Replacing a destination that holds the source would remove the source first.
        {"move onto own folder", "MOVE", "/node/MyStorage/dir/x.txt", "Destination: /node/MyStorage/dir\r\n", 403, {}},
        // Refusals.
        {"no destination", "COPY", "/node/MyStorage/a.txt", "", 400, {}},
        {"unmapped destination", "COPY", "/node/MyStorage/a.txt", "Destination: /node/Nowhere/a.txt\r\n", 403, {}},
        {"traversal", "COPY", "/node/MyStorage/a.txt", "Destination: /node/MyStorage/dir/../../escaped.txt\r\n", 403,
         {}},
        {"encoded traversal in URL", "MOVE", "/node/MyStorage/a.txt",
         "Destination: http://example.com/node/MyStorage/%2e%2e/escaped.txt\r\n", 403, {}},
        {"desktop-metadata destination", "COPY", "/node/MyStorage/a.txt", "Destination: /node/MyStorage/._a.txt\r\n",
         403, {}},
        {"other node", "COPY", "/node/MyStorage/a.txt", "Destination: /elsewhere/MyStorage/c.txt\r\n", 502, {}},
        {"same resource", "MOVE", "/node/MyStorage/a.txt", "Destination: /node/MyStorage/./a.txt\r\n", 403, {}},
        {"missing parent", "COPY", "/node/MyStorage/a.txt", "Destination: /node/MyStorage/nope/c.txt\r\n", 409, {}},
        {"missing source", "MOVE", "/node/MyStorage/missing.txt", "Destination: /node/MyStorage/c.txt\r\n", 404, {}},
        {"mapped folder as source", "MOVE", "/node/MyStorage/", "Destination: /node/Other/x/\r\n", 403, {}},
        {"mapped folder as destination", "COPY", "/node/MyStorage/a.txt", "Destination: /node/Other/\r\n", 403, {}},
        {"node root as destination", "MOVE", "/node/MyStorage/dir/", "Destination: http://example.com/node/\r\n", 403,
         {}},
        {"wrong password", "MOVE", "/node/MyStorage/a.txt",
         "Authorization: Basic " + Base64::encode("me@example.com:wrong") +
             "\r\nDestination: /node/MyStorage/c.txt\r\n",
         401, {}},
        {"public site", "COPY", "/node/public_html/a.txt", "Destination: /node/public_html/c.txt\r\n", 403, {},
         Site::Public},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh exchange, so a change made in one case never shows in the next.
        Exchange exchange{davtest::davHandlers()};
        populate(exchange);
        // expected starts as the populated tree; a value in changes sets an entry and nullopt
        // erases one.
        auto expected = snapshot(exchange);
        for (const auto& [name, value] : c.changes) {
            if (value)
                expected[name] = *value;
            else
                expected.erase(name);
        }
        // Set after populate so the site applies only to the request under test.
        exchange.site = c.site;
        EXPECT_EQ(statusOf(exchange.send(c.method, c.target, c.headers)), c.status);
        // Comparing every entry catches side effects outside the target, such as a removed source
        // or a stray file.
        EXPECT_EQ(snapshot(exchange), expected);
    }
}

// Header values reach the handlers as the client sent them, so the path in "Destination" and
// in the resource tags of "If" is decoded exactly once, by the handler; one that does not
// decode is refused.
TEST(CopyMove, HeaderPathsAreDecodedOnceAndMalformedOnesRefused)
{
    Exchange exchange{davtest::davHandlers()};
    populate(exchange);
    // %2541 decodes once to "%41"; decoding it a second time would give "pA".
    ASSERT_EQ(statusOf(exchange.send("COPY", "/node/MyStorage/a.txt", "Destination: /node/MyStorage/p%2541.txt\r\n")),
              201);
    EXPECT_FALSE(std::filesystem::exists(exchange.file("pA.txt")));
    EXPECT_TRUE(std::filesystem::exists(exchange.file("p%41.txt")));

    const auto before = snapshot(exchange);
    // An invalid escape, an escaped control byte and an escaped CR LF must each answer 400.
    for (const std::string destination : {"/node/MyStorage/%zz.txt", "/node/MyStorage/c%01.txt",
                                          "http://example.com/node/MyStorage/c%0d%0a.txt"}) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(statusOf(exchange.send("MOVE", "/node/MyStorage/a.txt", "Destination: " + destination + "\r\n")),
                  400);
    }
    // The same rule holds for the resource tag in an If header.
    EXPECT_EQ(statusOf(exchange.send("DELETE", "/node/MyStorage/a.txt",
                                     "If: <http://example.com/node/MyStorage/%zz> (Not <DAV:no-lock>)\r\n")),
              400);
    // None of the refused requests changed anything.
    EXPECT_EQ(snapshot(exchange), before);
}

// The lock token, as the Lock-Token header gives it ("<opaquelocktoken:...>").
std::string lockToken(Exchange& exchange, const std::string& target)
{
    // Asks for an exclusive write lock on target, with no Depth header.
    const auto response = exchange.send(
        "LOCK", target, "",
        "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
        "<D:locktype><D:write/></D:locktype></D:lockinfo>");
    // Returns empty when no Lock-Token header comes back, which the callers assert against.
    return response.header("Lock-Token").value_or("");
}

TEST(CopyMove, LockedDestinationIsReplacedOnlyWithItsToken)
{
    Exchange exchange{davtest::davHandlers()};
    populate(exchange);
    // The token keeps its angle brackets, which the If header below needs.
    const std::string token = lockToken(exchange, "/node/MyStorage/b.txt");
    ASSERT_FALSE(token.empty());
    const auto before = snapshot(exchange);
    // Without the token, both methods answer 423.
    for (const std::string method : {"COPY", "MOVE"})
        EXPECT_EQ(statusOf(exchange.send(method, "/node/MyStorage/a.txt", "Destination: /node/MyStorage/b.txt\r\n")),
                  423)
            << method;
    EXPECT_EQ(snapshot(exchange), before);

    // The If header names b.txt as its resource and lists the token, so the copy may replace it
    // and answers 204.
    EXPECT_EQ(statusOf(exchange.send("COPY", "/node/MyStorage/a.txt",
                                     "Destination: /node/MyStorage/b.txt\r\nIf: </node/MyStorage/b.txt> (" + token +
                                         ")\r\n")),
              204);
    EXPECT_EQ(testing::readFile(exchange.file("b.txt")), "A");
}

}  // namespace
}  // namespace velmora
