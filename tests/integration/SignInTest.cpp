// Signing in from a browser against the real server: a browser is shown the web interface's
// sign-in page instead of its own credentials dialog, other clients keep the Basic
// challenge, and signing out ends the session on the server.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora::testing {
namespace {

// Starts the real server on a fresh profile for each test and checks how requests without valid
// credentials are answered, judged by their headers: a Basic challenge, a sign-in page built from
// app/main.html, or a quiet 401. The constructor writes the profile so that the root, both mapped
// folders and the folder of the sign-in page all lie in the temporary folder, then starts the
// server and puts a ten-byte a.txt into MyStorage. raw() opens a new connection for each request,
// so no test depends on a kept-alive socket. The last test registers a session, uses it and drops
// it.
class SignInTest : public ::testing::Test {
protected:
    SignInTest()
    {
        const std::string app = m_dir.path() + "/app";
        std::filesystem::create_directories(app);
        writeFile(app + "/main.html", "<html>app</html>");
        const std::string root = m_dir.path() + "/RootDir";
        std::filesystem::create_directories(root + "/MyStorage");
        std::filesystem::create_directories(root + "/public_html");
        // The sign-in page is taken from AuthPath, so main.html's "<html>app</html>" is what each
        // sign-in answer must begin with.
        prepareProfile(m_dir.path(), {"AppInfo.RootPath=" + root, "GeneralInfo.MappingDirMyStorage=" + root + "/MyStorage",
                                      "GeneralInfo.MappingDirPublicHtml=" + root + "/public_html",
                                      "AppInfo.AuthPath=" + app});
        m_server = std::make_unique<ServerProcess>(m_dir.path());
        // a.txt is written once the server runs; tests reach it as /node/MyStorage/a.txt through
        // the MyStorage mapping set above.
        writeFile(storage() + "/a.txt", "0123456789");
    }

    std::string storage() const { return m_dir.path() + "/RootDir/MyStorage"; }

    // Every line in headers must end with "\r\n"; this method adds the empty line that ends the
    // request.
    ParsedResponse raw(const std::string& method, const std::string& target, const std::string& headers = "") const
    {
        RawClient client(m_server->port());
        client.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
        return parseResponse(client.readResponse());
    }
    // In "HTTP/1.0 401 Unauthorized" the nine characters before the code are "HTTP/1.0 ", so this
    // yields "401".
    static std::string status(const ParsedResponse& response) { return response.statusLine.substr(9, 3); }
    static std::string account()
    {
        return "Authorization: " + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n";
    }

    TempDir m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

// Headers a browser sends when the person opens an address directly; the sign-in page is expected
// only for requests like these.
constexpr const char* kNavigate = "Sec-Fetch-Mode: navigate\r\nAccept: text/html,application/xhtml+xml,*/*;q=0.8\r\n";
// Script the sign-in page carries; finding it in a body is how these tests recognise that page.
constexpr const char* kSignInBlock = "var g_signin = '1';var g_signinId = 'account';";

TEST_F(SignInTest, EachKindOfClientIsAskedForCredentialsInItsOwnWay)
{
    enum class Answer { Challenge, SignInPage, Quiet };
    struct Case {
        const char* what;
        const char* method;
        const char* target;
        std::string headers;
        Answer answer;
    };
    const std::string wrong = "Authorization: " + basicCredentials(ServerProcess::kAccount, "guess") + "\r\n";
    // Every case is a 401: no case sends the right credentials, and the wrong ones still lead to
    // the sign-in page or a quiet refusal.
    const Case cases[] = {
        {"curl", "GET", "/node/MyStorage/a.txt", "Accept: */*\r\n", Answer::Challenge},
        {"no headers at all", "GET", "/node/MyStorage/", "", Answer::Challenge},
        {"WebDAV client", "PROPFIND", "/node/MyStorage/", "Depth: 1\r\n", Answer::Challenge},
        {"WebDAV client accepting html", "PROPFIND", "/node/MyStorage/", "Accept: text/html\r\n", Answer::Challenge},
        {"navigation to a folder", "GET", "/node/MyStorage/", kNavigate, Answer::SignInPage},
        {"navigation to a file", "GET", "/node/MyStorage/a.txt", kNavigate, Answer::SignInPage},
        {"navigation to the root", "GET", "/node/", kNavigate, Answer::SignInPage},
        {"navigation to a listing", "GET", "/node/do?action=vn.file.getList&path=/node/MyStorage/", kNavigate,
         Answer::SignInPage},
        {"navigation to a server action", "GET", "/node/do?action=sys.info.info", kNavigate, Answer::SignInPage},
        {"navigation with a wrong password", "GET", "/node/MyStorage/", std::string(kNavigate) + wrong,
         Answer::SignInPage},
        {"browser without Sec-Fetch-Mode", "GET", "/node/MyStorage/", "Accept: text/html\r\n", Answer::SignInPage},
        {"script of an older browser", "GET", "/node/MyStorage/",
         "Accept: text/html\r\nX-Requested-With: XMLHttpRequest\r\n", Answer::Quiet},
        {"fetch", "GET", "/node/do?action=vn.file.getList&path=/node/MyStorage/", "Sec-Fetch-Mode: cors\r\n",
         Answer::Quiet},
        {"image", "GET", "/node/MyStorage/a.txt", "Sec-Fetch-Mode: no-cors\r\n", Answer::Quiet},
        {"script asking WebDAV", "PROPFIND", "/node/MyStorage/", "Sec-Fetch-Mode: same-origin\r\n", Answer::Quiet},
        {"script session registration", "GET", "/node/do?action=vn.auth.tellSessId&sessid=0123456789abcdef&timeout=60",
         "Sec-Fetch-Mode: same-origin\r\n" + wrong, Answer::Quiet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParsedResponse answer = raw(c.method, c.target, c.headers);
        EXPECT_EQ(status(answer), "401");
        const auto challenge = answer.header("WWW-Authenticate");
        // A Challenge or Quiet answer must not contain the sign-in page.
        const bool signInPage = answer.body.find(kSignInBlock) != std::string::npos;
        switch (c.answer) {
        case Answer::Challenge:
            EXPECT_EQ(challenge, "Basic realm=\"Enter Your email and Pass\"");
            EXPECT_FALSE(signInPage);
            break;
        case Answer::SignInPage:
            EXPECT_EQ(challenge, std::nullopt);
            EXPECT_TRUE(answer.body.starts_with("<html>app</html><link rel=\"stylesheet\"")) << answer.body;
            EXPECT_TRUE(signInPage) << answer.body;
            EXPECT_EQ(answer.header("Cache-Control"), "no-store");
            EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=UTF-8");
            break;
        // Script requests get neither a challenge nor a page, so the browser shows no dialog and
        // the calling page decides what to do.
        case Answer::Quiet:
            EXPECT_EQ(challenge, std::nullopt);
            EXPECT_FALSE(signInPage);
            EXPECT_EQ(answer.header("Cache-Control"), "no-store");
            break;
        }
    }
}

TEST_F(SignInTest, SignInPageTellsThePageWhereThePersonWasGoing)
{
    const ParsedResponse page = raw("GET", "/node/MyStorage/sub%20folder/", kNavigate);
    EXPECT_EQ(status(page), "401");
    // The decoded path appears without its node, which is given separately as g_node, so the page
    // can return the person to "sub folder" after they sign in.
    EXPECT_NE(page.body.find("var g_path = '/MyStorage/sub folder/';var g_node = 'node';"), std::string::npos)
        << page.body;
    // The web interface's login page shows the same form.
    EXPECT_NE(raw("GET", "/node/MyStorage/login.html", kNavigate).body.find(kSignInBlock), std::string::npos);

    // Signed in, the same navigation is the page without the sign-in.
    const ParsedResponse signedIn = raw("GET", "/node/MyStorage/", std::string(kNavigate) + account());
    // With the account's credentials, the same navigation returns main.html as it is, without the
    // sign-in script.
    EXPECT_EQ(status(signedIn), "200");
    EXPECT_TRUE(signedIn.body.starts_with("<html>app</html>"));
    EXPECT_EQ(signedIn.body.find("g_signin"), std::string::npos);
}

TEST_F(SignInTest, FormSubmittedWithoutCredentialsGetsTheSignInPageAndStoresNothing)
{
    const std::string boundary = "XyZ";
    // A one-file multipart upload sent as a browser form; its length goes into Content-Length
    // below.
    const std::string upload = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"new.txt\"\r\n\r\n"
                               "data\r\n--" + boundary + "--\r\n";
    const ParsedResponse answer =
        raw("POST", "/node/MyStorage/",
            std::string(kNavigate) + "Content-Type: multipart/form-data; boundary=" + boundary
                + "\r\nContent-Length: " + std::to_string(upload.size()) + "\r\n\r\n" + upload);
    EXPECT_EQ(status(answer), "401");
    EXPECT_EQ(answer.header("WWW-Authenticate"), std::nullopt);
    EXPECT_NE(answer.body.find(kSignInBlock), std::string::npos);
    // The refused upload must leave no file behind, so the body was not stored before credentials
    // were checked.
    EXPECT_FALSE(std::filesystem::exists(storage() + "/new.txt"));
}

TEST_F(SignInTest, SigningOutEndsTheSessionOnTheServer)
{
    // Sixteen characters, the same length as the session codes these tests see elsewhere.
    const std::string id = "0123456789abcdef";
    const auto call = [&](const std::string& query, const std::string& headers) {
        return status(raw("GET", "/node/do?action=vn.auth." + query, headers));
    };
    ASSERT_EQ(call("tellSessId&account=me&timeout=600&sessid=" + id, account()), "200");
    // Adding ";sessid=" to the path lets a request without an Authorization header in while the
    // session lives.
    EXPECT_EQ(status(raw("GET", "/node/MyStorage/a.txt;sessid=" + id)), "200");

    // Ending a session takes the account's credentials, like registering one.
    EXPECT_EQ(call("dropSessId&sessid=" + id, ""), "401");
    // An id that is too short is answered 400 even with valid credentials.
    EXPECT_EQ(call("dropSessId&sessid=a", account()), "400");
    // Neither refused drop ended the session.
    EXPECT_EQ(status(raw("GET", "/node/MyStorage/a.txt;sessid=" + id)), "200");

    const ParsedResponse ended = raw("GET", "/node/do?action=vn.auth.dropSessId&sessid=" + id, account());
    EXPECT_EQ(status(ended), "200");
    EXPECT_NE(ended.body.find("<action>vn.auth.dropSessId</action>"), std::string::npos) << ended.body;
    // Once dropped, the same session id no longer opens the file.
    EXPECT_EQ(status(raw("GET", "/node/MyStorage/a.txt;sessid=" + id)), "401");
    // A second drop of the same id finds nothing and answers 404.
    EXPECT_EQ(call("dropSessId&sessid=" + id, account()), "404");
}

}  // namespace
}  // namespace velmora::testing
