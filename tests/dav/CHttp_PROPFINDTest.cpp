/*
 * Checks PROPFIND answers from the DAV handlers against whole expected multistatus documents built
 * by entry, folderEntry and multistatus, after withoutVolatileParts has masked the creation date
 * and entity tag. PropfindTest's SetUp fills MyStorage and pins every time, so the last-modified
 * date compares exactly; gtest builds a fresh fixture for each TEST_F. Other tests check the
 * entity tag and creation date by form with hasShape, look for active locks in a listing, and send
 * several request bodies over one connection to show each is read to its end before the next
 * request.
 */
#include "dav/DavTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <unistd.h>

namespace velmora {
namespace {

using testing::Exchange;
using testing::Site;
using testing::statusOf;
using testing::writeFile;

// SetUp and the slash test stamp their files and folders with this time, which is why entry can
// write one fixed getlastmodified value.
constexpr std::time_t kFixedTime = 1797069600;  // Sat, 12 Dec 2026 10:00:00 GMT

// The creation date (the birth time, which nothing can set) and the entity tag (checked on
// its own below) become fixed marks, so the rest of a document compares exactly.
std::string withoutVolatileParts(std::string document)
{
    // Each tag pair has its content swapped for a one-letter mark, so
    // "<lp1:getetag>\"1a-5\"</lp1:getetag>" becomes "<lp1:getetag>E</lp1:getetag>", which is what
    // entry writes.
    for (const auto& [open, close, mark] : {std::tuple{"<lp1:creationdate>", "</lp1:creationdate>", "C"},
                                            std::tuple{"<lp1:getetag>", "</lp1:getetag>", "E"}}) {
        // The next search starts one past the previous opening tag, so every response in a listing
        // is masked, not only the first.
        for (std::size_t at = document.find(open); at != std::string::npos; at = document.find(open, at + 1)) {
            const std::size_t start = at + std::strlen(open);
            // The span runs from the end of the opening tag to the next closing tag, so only the
            // value is replaced and both tags stay.
            document.replace(start, document.find(close, start) - start, mark);
        }
    }
    return document;
}

// True when text is shape with every "9" standing for a digit and every "f" for a
// lower-case hex digit run of any length.
bool hasShape(std::string_view text, std::string_view shape)
{
    // at walks text while the loop walks shape; a literal or a "9" consumes exactly one character.
    std::size_t at = 0;
    for (const char expected : shape) {
        if (expected == '9') {
            if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
                return false;
            ++at;
        } else if (expected == 'f') {
            const std::size_t start = at;
            while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])) && !std::isupper(static_cast<unsigned char>(text[at])))
                ++at;
            if (at == start)
                return false;
        } else if (at >= text.size() || text[at++] != expected) {
            return false;
        }
    }
    // Requiring the end of text makes trailing characters fail the match, not only a text that is
    // too short.
    return at == text.size();
}

// An empty length marks a folder, which gets no getcontentlength line and a collection
// resourcetype. A file with no bytes must therefore pass "0", as the x<y>.txt entry does. The
// creation date and entity tag are written as the marks C and E that withoutVolatileParts leaves
// behind.
std::string entry(const std::string& href, const std::string& type, const std::string& length = "")
{
    const bool folder = length.empty();
    return "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n<D:href>" + href +
           "</D:href>\n<D:propstat>\n<D:prop>\n<lp1:creationdate>C</lp1:creationdate>\n" +
           (folder ? "" : "<lp1:getcontentlength>" + length + "</lp1:getcontentlength>\n") +
           "<lp1:getlastmodified>Sat, 12 Dec 2026 10:00:00 GMT</lp1:getlastmodified>\n"
           "<lp1:getetag>E</lp1:getetag>\n" +
           (folder ? "<lp1:resourcetype><D:collection/></lp1:resourcetype>\n" : "<lp1:resourcetype/>\n") +
           "<D:supportedlock><D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/>"
           "</D:locktype></D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/>"
           "</D:locktype></D:lockentry></D:supportedlock><D:lockdiscovery/><D:getcontenttype>" +
           type + "</D:getcontenttype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

std::string folderEntry(const std::string& href)
{
    // Leaving the length empty makes entry build a collection.
    return entry(href, "httpd/unix-directory");
}

std::string multistatus(const std::string& entries)
{
    // Entries are joined without separators, and the document ends in a single newline; the exact
    // comparison depends on both.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + entries +
           "</D:multistatus>\n";
}

// MyStorage holds files with names that need encoding, a sub-folder, and what is never
// listed: a folder named "auth", a FIFO and a dangling link. Every time is kFixedTime.
class PropfindTest : public ::testing::Test {
protected:
    // Everything is created before any time is set, because adding an entry to a folder changes
    // that folder's modification time.
    void SetUp() override
    {
        writeFile(exchange.file("a.txt"), "hello");
        writeFile(exchange.file("my file.txt"), "12");
        writeFile(exchange.file("x<y>.txt"), "");
        writeFile(exchange.file("\xE6\x97\xA5\xE6\x9C\xAC.txt"), "abc");
        std::filesystem::create_directory(exchange.file("sub"));
        writeFile(exchange.file("sub/inner.txt"), "inner");
        std::filesystem::create_directory(exchange.file("auth"));
        // The ASSERT stops SetUp at once if the FIFO cannot be made.
        ASSERT_EQ(::mkfifo(exchange.file("pipe").c_str(), 0600), 0);
        // The link points at "gone", which is never created, so the link dangles.
        std::filesystem::create_symlink(exchange.file("gone"), exchange.file("broken"));
        // recursive_directory_iterator never yields rootDir itself, so the second loop stamps
        // rootDir, and storage with it, by name.
        for (const auto& item : std::filesystem::recursive_directory_iterator(exchange.rootDir))
            davtest::setTimes(item.path().string(), kFixedTime);
        for (const auto& folder : {exchange.rootDir, exchange.storage})
            davtest::setTimes(folder, kFixedTime);
    }

    // Because gtest builds the fixture anew for each test, nothing one test writes reaches
    // another.
    Exchange exchange{davtest::davHandlers()};
};

TEST_F(PropfindTest, DocumentsForEachKindOfTarget)
{
    // The expected order matches the byte order of the names; auth, the FIFO and the dangling link
    // do not appear. A space becomes %20, "<" and ">" become %3C and %3E, and each byte of the
    // escaped name becomes its own %XX.
    const std::string storageListing =
        multistatus(folderEntry("/node/MyStorage/") + entry("/node/MyStorage/a.txt", "text/plain", "5") +
                    entry("/node/MyStorage/my%20file.txt", "text/plain", "2") + folderEntry("/node/MyStorage/sub/") +
                    entry("/node/MyStorage/x%3Cy%3E.txt", "text/plain", "0") +
                    entry("/node/MyStorage/%E6%97%A5%E6%9C%AC.txt", "text/plain", "3"));
    // depth is a raw header line with its CRLF, or empty so that no Depth header is sent; Depth 0,
    // no Depth and Depth infinity all expect only the folder itself.
    const struct {
        std::string target;
        std::string depth;
        std::string document;  // empty: 404
    } cases[] = {
        {"/node/MyStorage/", "Depth: 1\r\n", storageListing},
        // The mapping name alone is its folder; the children's hrefs still get their "/".
        {"/node/MyStorage", "Depth: 1\r\n", storageListing},
        {"/node/MyStorage/", "Depth: 0\r\n", multistatus(folderEntry("/node/MyStorage/"))},
        {"/node/MyStorage/", "", multistatus(folderEntry("/node/MyStorage/"))},
        {"/node/MyStorage/", "Depth: infinity\r\n", multistatus(folderEntry("/node/MyStorage/"))},
        {"/node/MyStorage/sub/", "Depth: 1\r\n",
         multistatus(folderEntry("/node/MyStorage/sub/") + entry("/node/MyStorage/sub/inner.txt", "text/plain", "5"))},
        {"/node/MyStorage/a.txt", "Depth: 1\r\n", multistatus(entry("/node/MyStorage/a.txt", "text/plain", "5"))},
        {"/node/", "Depth: 1\r\n",
         multistatus(folderEntry("/node/") + folderEntry("/node/MyStorage/") + folderEntry("/node/public_html/"))},
        {"/node", "Depth: 1\r\n",
         multistatus(folderEntry("/node/") + folderEntry("/node/MyStorage/") + folderEntry("/node/public_html/"))},
        {"/node/MyStorage/missing.txt", "Depth: 1\r\n", ""},
        {"/node/MyStorage/missing/", "Depth: 1\r\n", ""},
        {"/node/MyStorage/auth/", "Depth: 0\r\n", ""},
        {"/node/MyStorage/pipe", "Depth: 0\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.depth);
        const auto response = exchange.send("PROPFIND", c.target, c.depth);
        if (c.document.empty()) {
            EXPECT_EQ(statusOf(response), 404);
            continue;
        }
        EXPECT_EQ(statusOf(response), 207);
        EXPECT_EQ(response.header("Content-Type"), "text/xml; charset=utf-8");
        // Content-Length must equal the bytes actually received, so any mismatch between header
        // and body shows here.
        EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
        // Only the creation date and entity tag are masked; every other byte, including namespaces
        // and line breaks, must match.
        EXPECT_EQ(withoutVolatileParts(response.body), c.document);
    }
}

// File managers name folders without the slash, also right after their own MKCOL, and do
// not follow a redirect: the folder is described as if the slash were there.
TEST_F(PropfindTest, FolderNamedWithoutSlashIsDescribedWithIt)
{
    // The name holds a space, so the request target below carries it as %20.
    std::filesystem::create_directory(exchange.file("win dir"));
    writeFile(exchange.file("win dir/a.txt"), "hello");
    // These two are stamped here because SetUp ran before they existed.
    for (const auto& path : {exchange.file("win dir"), exchange.file("win dir/a.txt")})
        davtest::setTimes(path, kFixedTime);
    const struct {
        std::string depth;
        std::string document;
    } cases[] = {
        {"Depth: 1\r\n", multistatus(folderEntry("/node/MyStorage/win%20dir/") +
                                     entry("/node/MyStorage/win%20dir/a.txt", "text/plain", "5"))},
        {"Depth: 0\r\n", multistatus(folderEntry("/node/MyStorage/win%20dir/"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        const auto response = exchange.send("PROPFIND", "/node/MyStorage/win%20dir", c.depth);
        EXPECT_EQ(statusOf(response), 207);
        // header returns an optional, so this passes only when no Location header is present,
        // meaning the folder was answered rather than redirected.
        EXPECT_FALSE(response.header("Location"));
        EXPECT_EQ(withoutVolatileParts(response.body), c.document);
    }
    // A file named with a slash is no folder.
    EXPECT_EQ(statusOf(exchange.send("PROPFIND", "/node/MyStorage/a.txt/", "Depth: 0\r\n")), 404);
}

TEST_F(PropfindTest, PublicSiteAndMissingCredentialsAreRefused)
{
    // On the public site even the node root answers 404.
    exchange.site = Site::Public;
    EXPECT_EQ(statusOf(exchange.send("PROPFIND", "/node/", "Depth: 1\r\n")), 404);
    exchange.site = Site::Private;
    // request builds the raw text without accountAuthorization, unlike the headers in the
    // keep-alive test, so this request carries no credentials.
    const std::string noCredentials = Exchange::request("PROPFIND", "/node/MyStorage/", "Depth: 1\r\n");
    const auto refused = testing::parseResponse(exchange.run({noCredentials}));
    EXPECT_EQ(statusOf(refused), 401);
    // The refusal body must not leak a file name from the listing.
    EXPECT_EQ(refused.body.find("a.txt"), std::string::npos);
}

TEST_F(PropfindTest, EntityTagFollowsModificationTimeAndSizeAndLengthIs64Bit)
{
    // Each call sends a PROPFIND for the file with no Depth header and cuts out the text between
    // the etag tags; 13 is the length of "<lp1:getetag>".
    const auto tagOf = [&] {
        const std::string body = exchange.send("PROPFIND", "/node/MyStorage/a.txt").body;
        const auto start = body.find("<lp1:getetag>") + 13;
        return body.substr(start, body.find("</lp1:getetag>") - start);
    };
    const std::string original = tagOf();
    // The tag is quoted and holds two lower-case hex runs joined by "-", such as "\"3e8-5\"".
    EXPECT_TRUE(hasShape(original, "\"f-f\"")) << original;
    // Asking twice with nothing changed must give the same tag.
    EXPECT_EQ(tagOf(), original);

    // Only the time moves, by one second; the size stays at 5 bytes.
    davtest::setTimes(exchange.file("a.txt"), kFixedTime + 1);
    const std::string touched = tagOf();
    EXPECT_NE(touched, original);

    // A rewrite that keeps the time but changes the size.
    writeFile(exchange.file("a.txt"), "hello world");
    // Putting the time back to kFixedTime + 1 after the rewrite leaves the size, 5 bytes then 11,
    // as the only difference from touched.
    davtest::setTimes(exchange.file("a.txt"), kFixedTime + 1);
    EXPECT_NE(tagOf(), touched);

    // A sparse file past 4 GiB shows its whole length.
    ASSERT_EQ(::truncate(exchange.file("a.txt").c_str(), 5LL << 30), 0);
    const std::string body = exchange.send("PROPFIND", "/node/MyStorage/a.txt").body;
    EXPECT_NE(body.find("<lp1:getcontentlength>5368709120</lp1:getcontentlength>"), std::string::npos) << body;
    // 18 is the length of "<lp1:creationdate>"; the date is checked here for form only, because
    // the other tests mask it.
    const auto dateStart = body.find("<lp1:creationdate>") + 18;
    const std::string created = body.substr(dateStart, body.find("</lp1:creationdate>") - dateStart);
    EXPECT_TRUE(hasShape(created, "9999-99-99T99:99:99Z")) << created;
}

TEST_F(PropfindTest, LockedEntriesShowTheirLock)
{
    // An exclusive write lock on a.txt with no Depth header; the token comes back in the
    // Lock-Token header.
    const auto locked = exchange.send("LOCK", "/node/MyStorage/a.txt", "",
                                      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
                                      "</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>");
    const std::string token = locked.header("Lock-Token").value_or("");
    // The token is wrapped in angle brackets, so more than two characters means something lies
    // between them.
    ASSERT_GT(token.size(), 2u);

    const std::string body = exchange.send("PROPFIND", "/node/MyStorage/", "Depth: 1\r\n").body;
    // Searching from the a.txt href to the next closing response tag isolates that one entry.
    const auto start = body.find("<D:href>/node/MyStorage/a.txt</D:href>");
    const auto end = body.find("</D:response>", start);
    ASSERT_NE(start, std::string::npos);
    const std::string entry = body.substr(start, end - start);
    EXPECT_NE(entry.find("<D:lockdiscovery><D:activelock>"), std::string::npos) << entry;
    // substr(1, size - 2) drops the angle brackets and leaves the bare token, as the lockdiscovery
    // href shows it.
    EXPECT_NE(entry.find("<D:locktoken><D:href>" + token.substr(1, token.size() - 2) + "</D:href>"), std::string::npos)
        << entry;
    // The folder and the other files are not covered.
    std::size_t unlocked = 0;
    for (auto at = body.find("<D:lockdiscovery/>"); at != std::string::npos; at = body.find("<D:lockdiscovery/>", at + 1))
        ++unlocked;
    // The listing has six responses: the folder itself, sub and four files. Only a.txt is locked,
    // which leaves five empty lockdiscovery elements.
    EXPECT_EQ(unlocked, 5u);
}

TEST_F(PropfindTest, RequestBodiesAreConsumedSoTheConnectionIsKept)
{
    const std::string xml = "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>";
    // The credentials are added by hand because request alone does not carry them, and Keep-Alive
    // asks for the connection to stay open.
    const std::string headers = Exchange::accountAuthorization() + "Connection: Keep-Alive\r\nDepth: 0\r\n";
    char chunkSize[16];
    // The chunk-size line is the body length in lower-case hex.
    std::snprintf(chunkSize, sizeof chunkSize, "%zx", xml.size());
    // Three requests share one connection. The first hands xml to request as its body, the second
    // sends a chunked body closed by the zero chunk, and the third has no body. If a body were
    // left unread, its bytes would be taken as the next request line.
    const std::string sent = exchange.run({
        Exchange::request("PROPFIND", "/node/MyStorage/a.txt", headers, xml),
        "PROPFIND /node/MyStorage/sub/ HTTP/1.1\r\n" + headers + "Transfer-Encoding: chunked\r\n\r\n" + chunkSize +
            "\r\n" + xml + "\r\n0\r\n\r\n",
        Exchange::request("PROPFIND", "/node/MyStorage/", headers),
    });
    std::size_t answers = 0;
    for (std::size_t at = sent.find("HTTP/1.1 207"); at != std::string::npos; at = sent.find("HTTP/1.1 207", at + 1))
        ++answers;
    // Three 207 status lines show that each body was read to its end and all three requests were
    // answered.
    EXPECT_EQ(answers, 3u) << sent;
}

}  // namespace
}  // namespace velmora
