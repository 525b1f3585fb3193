// Who may do what, against the real server: guessing, sessions, the web interface folder,
// HEAD, JSONP and OPTIONS.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora::testing {
namespace {

// A node of its own for each test, so one test's guesses do not slow another down; its web
// interface folder is a copy the test may watch.
class AccessTest : public ::testing::Test {
protected:
    // Builds a profile with public access on, a web interface folder holding two files, and a root
    // with MyStorage and public_html mapped, then starts the server on it.
    AccessTest()
    {
        const std::string app = m_dir.path() + "/app";
        std::filesystem::create_directories(app);
        writeFile(app + "/main.html", "<html>app</html>");
        writeFile(app + "/main.css", "body { color: black; }\n");
        // Every folder is named, so the first run keeps them all.
        const std::string root = m_dir.path() + "/RootDir";
        std::filesystem::create_directories(root + "/MyStorage");
        std::filesystem::create_directories(root + "/public_html");
        prepareProfile(m_dir.path(), {"GeneralInfo.PublicAccess=1", "AppInfo.RootPath=" + root,
                                      "GeneralInfo.MappingDirMyStorage=" + root + "/MyStorage",
                                      "GeneralInfo.MappingDirPublicHtml=" + root + "/public_html",
                                      "AppInfo.AuthPath=" + app});
        m_server = std::make_unique<ServerProcess>(m_dir.path());
        // The server is already running when a.txt is written, and the tests read its 10 bytes
        // through requests.
        writeFile(storage() + "/a.txt", "0123456789");
    }

    std::string storage() const { return m_dir.path() + "/RootDir/MyStorage"; }
    std::string app() const { return m_dir.path() + "/app"; }

    // Opens a fresh connection for each request. Each extra header line must end in CRLF, and the
    // CRLF added here closes the head.
    ParsedResponse raw(const std::string& method, const std::string& target, const std::string& headers = "") const
    {
        RawClient client(m_server->port());
        client.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
        return parseResponse(client.readResponse());
    }
    // Characters 9 to 11 of "HTTP/1.x NNN ..." are the status code.
    static std::string status(const ParsedResponse& response) { return response.statusLine.substr(9, 3); }
    static std::string account()
    {
        return "Authorization: " + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n";
    }

    TempDir m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

// Requests without credentials do not count toward the limit. Five wrong guesses do, and after
// them every credential check from the address is refused at once.
TEST_F(AccessTest, GuessingThePasswordIsAnsweredTooManyRequests)
{
    const std::string wrong = "Authorization: " + basicCredentials(ServerProcess::kAccount, "guess") + "\r\n";
    // Asking without credentials is how a browser starts, and costs nothing.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(status(raw("GET", "/node/MyStorage/a.txt")), "401");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(status(raw("GET", "/node/MyStorage/a.txt", wrong)), "401") << "guess " << i + 1;
    // Any credential check of the address now answers at once, the right password included,
    // whichever way the credentials come.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/node/MyStorage/a.txt"}, {"PROPFIND", "/node/MyStorage/"}, {"GET", "/node/do?action=sys.info.info"}}) {
        const ParsedResponse refused = raw(method, target, account());
        // The refusal is written with an HTTP/1.0 status line, and it leaves out WWW-Authenticate
        // so the browser does not ask again.
        EXPECT_EQ(refused.statusLine, "HTTP/1.0 429 Too Many Requests") << method << " " << target;
        EXPECT_EQ(refused.header("Retry-After"), "1");
        EXPECT_EQ(refused.header("WWW-Authenticate"), std::nullopt);
    }
    // What is open to everyone stays open.
    EXPECT_EQ(status(raw("GET", "/node/.auth/main.css")), "200");
}

// tellSessId accepts only ids of exactly 16 characters from the code alphabet, with timeouts up to
// 86400. A percent-encoded slash, an overlong id, a negative timeout or a huge timeout each gets
// 400.
TEST_F(AccessTest, SessionRegistrationTakesOnlyServerLikeIdsAndBoundedTimeouts)
{
    const std::string id = "0123456789abcdef";
    const auto tell = [&](const std::string& query) {
        return status(raw("GET", "/node/do?action=vn.auth.tellSessId&account=me&" + query, account()));
    };
    EXPECT_EQ(tell("sessid=a&timeout=60"), "400");
    EXPECT_EQ(tell("sessid=0123456789abcde&timeout=60"), "400");      // one short
    EXPECT_EQ(tell("sessid=0123456789abcdef0&timeout=60"), "400");    // one long
    EXPECT_EQ(tell("sessid=0123456789abcdeZ&timeout=60"), "400");     // outside the alphabet
    EXPECT_EQ(tell("sessid=0123456789abc%2Fef&timeout=60"), "400");
    EXPECT_EQ(tell("sessid=" + id + "&timeout=2147483647"), "400");
    EXPECT_EQ(tell("sessid=" + id + "&timeout=86401"), "400");
    EXPECT_EQ(tell("sessid=" + id + "&timeout=-5"), "400");
    // None of these registered anything.
    EXPECT_EQ(status(raw("GET", "/node/MyStorage/a.txt;sessid=" + id)), "401");
    EXPECT_EQ(status(raw("GET", "/node/MyStorage/a.txt;sessid=a")), "401");

    // 86400 is the largest timeout accepted, and the file is then served by id alone.
    EXPECT_EQ(tell("sessid=" + id + "&timeout=86400"), "200");
    const ParsedResponse file = raw("GET", "/node/MyStorage/a.txt;sessid=" + id);
    EXPECT_EQ(status(file), "200");
    EXPECT_EQ(file.body, "0123456789");
    // The account may register its own id again.
    EXPECT_EQ(tell("sessid=" + id + "&timeout=60"), "200");
}

// Every write method aimed at the web interface folder is refused with 403. This holds whether it
// goes through the .auth prefix or the folder's real path under /node/_file, and includes MOVE
// into or out of the folder and COPY into it.
TEST_F(AccessTest, WebInterfaceFolderIsReadOnly)
{
    const std::string css = readFile(app() + "/main.css");
    const std::string auth = account();
    const std::pair<std::string, std::string> writes[] = {
        {"PUT /node/.auth/main.html", "Content-Length: 9\r\n\r\n<script>"},
        {"PUT /node/.auth/new.js", "Content-Length: 1\r\n\r\nx"},
        {"PUT /node/_file" + app() + "/main.html", "Content-Length: 1\r\n\r\nx"},
        {"DELETE /node/.auth/main.css", ""},
        {"DELETE /node/_file" + app(), ""},
        {"MKCOL /node/.auth/sub", ""},
        {"MOVE /node/.auth/main.css", "Destination: /node/MyStorage/moved.css\r\n"},
        {"MOVE /node/MyStorage/a.txt", "Destination: /node/.auth/a.txt\r\n"},
        {"COPY /node/MyStorage/a.txt", "Destination: /node/.auth/main.css\r\nOverwrite: T\r\n"},
        {"PROPPATCH /node/.auth/main.css", "Content-Length: 0\r\n"},
        {"LOCK /node/.auth/main.css", "Content-Length: 0\r\n"},
    };
    for (const auto& [requestLine, rest] : writes) {
        RawClient client(m_server->port());
        const auto space = requestLine.find(' ');
        // A rest that already holds a blank line carries its own body and is sent unchanged. Any
        // other rest gets the CRLF that ends the head.
        client.send(requestLine + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + rest + (rest.find("\r\n\r\n") == std::string::npos ? "\r\n" : ""));
        const ParsedResponse response = parseResponse(client.readResponse());
        // The failure message splits the request line at the first space into method and target.
        EXPECT_EQ(status(response), "403") << requestLine.substr(0, space) << " " << requestLine.substr(space + 1);
    }
    // The form upload and the form delete of the web page change nothing there either.
    const std::string boundary = "XyZ";
    const std::string upload = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"main.html\"\r\n\r\n"
                               "<script>planted</script>\r\n--" + boundary + "--\r\n";
    // The answers to these POSTs are not checked. Only the files on disk afterwards show whether
    // anything changed.
    raw("POST", "/node/.auth/", auth + "Content-Type: multipart/form-data; boundary=" + boundary
                                    + "\r\nContent-Length: " + std::to_string(upload.size()) + "\r\n\r\n" + upload);
    raw("POST", "/node/.auth/", auth + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 12\r\n\r\neid=main.css");

    EXPECT_EQ(readFile(app() + "/main.html"), "<html>app</html>");
    EXPECT_EQ(readFile(app() + "/main.css"), css);
    EXPECT_FALSE(std::filesystem::exists(app() + "/new.js"));
    EXPECT_FALSE(std::filesystem::exists(app() + "/sub"));
    EXPECT_FALSE(std::filesystem::exists(app() + "/a.txt"));
    EXPECT_EQ(readFile(storage() + "/a.txt"), "0123456789");
    // Copying out of it is reading.
    EXPECT_EQ(status(raw("COPY", "/node/.auth/main.css", auth + "Destination: /node/MyStorage/copy.css\r\n")), "201");
    EXPECT_EQ(readFile(storage() + "/copy.css"), css);
}

TEST_F(AccessTest, HeadOfOpenFilesAnswersAsGetDoes)
{
    // p.txt is written inside the loop, just before its own requests.
    for (const std::string& target : {std::string("/node/.auth/main.css"), std::string("/node/public_html/p.txt")}) {
        if (target.find("public_html") != std::string::npos)
            writeFile(m_dir.path() + "/RootDir/public_html/p.txt", "public text");
        // Without credentials, HEAD on open files must match GET in status, length and type, and
        // carry an empty body.
        const ParsedResponse get = raw("GET", target);
        const ParsedResponse head = raw("HEAD", target);
        ASSERT_EQ(status(get), "200") << target;
        EXPECT_EQ(status(head), "200") << target;
        EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size())) << target;
        EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type")) << target;
        EXPECT_EQ(head.body, "") << target;
    }
    // Private files still ask, as GET does.
    EXPECT_EQ(status(raw("HEAD", "/node/MyStorage/a.txt")), "401");
    // With credentials, HEAD reports a Content-Length of 10, the size of a.txt, with no body.
    const ParsedResponse head = raw("HEAD", "/node/MyStorage/a.txt", account());
    EXPECT_EQ(status(head), "200");
    EXPECT_EQ(head.header("Content-Length"), "10");
}

// The web interface's login address is the node's own page, asked for like the node's root.
TEST_F(AccessTest, LoginAddressIsTheWebInterfacePage)
{
    // There is no login.html on disk. With credentials, the answer starts with the bytes of
    // main.html and also carries a g_node variable set to 'node'.
    EXPECT_EQ(status(raw("GET", "/node/MyStorage/login.html")), "401");
    const ParsedResponse page = raw("GET", "/node/MyStorage/login.html", account());
    EXPECT_EQ(status(page), "200");
    EXPECT_EQ(page.body.rfind("<html>app</html>", 0), 0u) << page.body;
    EXPECT_NE(page.body.find("var g_node = 'node'"), std::string::npos) << page.body;
}

// With rformat=JSONP and a callback, private actions still answer plain JSON starting with "{",
// even when credentials are sent. Public actions are wrapped in "cb(".
TEST_F(AccessTest, PrivateAnswersAreNeverJsonp)
{
    const auto call = [&](const std::string& action, bool withAccount) {
        return raw("GET", "/node/do?action=" + action + "&rformat=JSONP&f=cb", withAccount ? account() : "").body;
    };
    for (const char* action : {"sys.ticket.getList", "sys.mapping.getList", "vn.sns.auth",
                               "vn.file.getList&path=/node/MyStorage/"}) {
        const std::string body = call(action, true);
        EXPECT_EQ(body.rfind("{", 0), 0u) << action << ": " << body;
    }
    // Answers anyone may read keep their callback.
    for (const char* action : {"sys.info.status", "vn.file.getList&path=/node/public_html/"}) {
        const std::string body = call(action, false);
        EXPECT_EQ(body.rfind("cb(", 0), 0u) << action << ": " << body;
    }
}

TEST_F(AccessTest, OptionsAnswersForAnyTarget)
{
    // Without credentials, OPTIONS gets 200 with the same DAV and Allow values for any target,
    // including "*" and paths outside /node.
    for (const char* target : {"/", "*", "/node", "/node/", "/other/x", "/node/MyStorage/"}) {
        const ParsedResponse response = raw("OPTIONS", target);
        EXPECT_EQ(status(response), "200") << target;
        EXPECT_EQ(response.header("DAV"), "1,2") << target;
        EXPECT_EQ(response.header("Allow"), "GET,POST,PUT,MKCOL,DELETE,COPY,MOVE,PROPFIND,HEAD,PROPPATCH,OPTIONS")
            << target;
    }
}

}  // namespace
}  // namespace velmora::testing
