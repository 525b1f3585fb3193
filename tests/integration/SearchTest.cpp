// Desktop search through the real server: the run registers and starts the real indexer
// over a private folder and a Maildir, and the web API answers searches of both.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <regex>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Splits PATH on colons and reports whether any folder in it holds an executable recollindex. For
// "/usr/bin:/bin" it probes "/usr/bin/recollindex", then "/bin/recollindex". An unset or empty
// PATH is one empty entry, so only "/recollindex" is probed.
bool haveRecoll()
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    // The "<=" lets the last entry, which has no colon after it, be probed too. For
    // "/usr/bin:/bin" end is 8 and then 13, the size, so start becomes 14 and the loop stops.
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        if (::access((folders.substr(start, end - start) + "/recollindex").c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string value(const std::string& body, const std::string& name)
{
    std::smatch match;
    if (!std::regex_search(body, match, std::regex("\"" + name + "\":\"([^\"]*)\"")))
        return "<none>";
    return match[1];
}

// Like value, but collects every quoted value of the field in the order it appears. The result is
// empty when there is no match.
std::vector<std::string> values(const std::string& body, const std::string& name)
{
    std::vector<std::string> found;
    const std::regex pattern("\"" + name + "\":\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), pattern); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

// Builds a mail with LF line ends and a fixed sender, recipient and date. The id goes inside the
// angle brackets of Message-ID, and the test expects msgid to come back without those brackets.
std::string mailMessage(const std::string& id, const std::string& subject, const std::string& body)
{
    return "From: Alice <alice@example.com>\nTo: Bob <bob@example.com>\nReply-To: replies@example.com\n"
           "Subject: " + subject + "\nDate: Tue, 14 Nov 2023 10:20:00 +0000\nMessage-ID: <" + id + ">\n\n" +
           body + "\n";
}

// Each test gets its own temporary profile holding a file tree and a Maildir. The server is not
// started in SetUp, so a test can first check for the engine or change PATH.
class SearchTest : public ::testing::Test {
protected:
    TempDir m_dir;
    std::string m_files = m_dir.file("files");
    std::string m_mail = m_dir.file("Maildir");
    std::unique_ptr<ServerProcess> m_server;

    // Maildir needs cur, new and tmp. One message sits in cur with a flag suffix and one in new,
    // so both folders are indexed. The profile maps MyStorage onto m_files, which is why the
    // application log is later read from there.
    void SetUp() override
    {
        fs::create_directories(m_files + "/notes");
        for (const char* part : {"/cur", "/new", "/tmp"})
            fs::create_directories(m_mail + part);
        writeFile(m_files + "/zebra one.txt", "a zebra in the first file\n");
        writeFile(m_files + "/notes/zebra-two.txt", "another zebra\n");
        writeFile(m_files + "/unrelated.txt", "nothing to see\n");
        writeFile(m_mail + "/cur/1700000000.M1P1.host:2,S",
                  mailMessage("m1@example.com", "Giraffe report", "The giraffe stands tall."));
        writeFile(m_mail + "/new/1700000001.M2P2.host", mailMessage("m2@example.com", "Zebra news", "A zebra, by mail."));
        prepareProfile(m_dir.path(), {"GeneralInfo.UseGoogleDesktopSearch=1", "GeneralInfo.MappingDirMyStorage=" + m_files,
                                      "AppInfo.MailDir=" + m_mail});
    }

    // A non-empty session is sent as a ";sessid=" path parameter before the query. A status other
    // than 200 is recorded as a failure, but the body is still returned for the caller's checks.
    std::string search(const std::string& query, const std::string& session = "")
    {
        const CurlResult result = runCurl(
            {"-u", std::string(ServerProcess::kAccount) + ":" + ServerProcess::kPassword,
             "http://127.0.0.1:" + std::to_string(m_server->port()) + "/node/do" +
                 (session.empty() ? "" : ";sessid=" + session) + "?action=vn.search.query&" + query});
        EXPECT_EQ(result.httpStatus, 200) << query;
        return result.body;
    }

    // The indexer of the run works in the background; its first pass ends soon.
    std::string searchUntilFound(const std::string& query)
    {
        std::string body;
        // Polls every 300 ms for up to 90 s and returns the last body even after the deadline, so
        // a failed assertion prints what the server last said.
        for (auto deadline = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < deadline;) {
            body = search(query);
            // These are the "status" and "allitems" fields inside the JSON answer, separate from
            // the HTTP status that search checks.
            if (value(body, "status") == "200" && value(body, "allitems") != "0")
                break;
            std::this_thread::sleep_for(300ms);
        }
        return body;
    }
};

TEST_F(SearchTest, FilesAndMailAreFoundThroughTheServer)
{
    // Without the indexer the test is skipped, not failed.
    if (!haveRecoll())
        GTEST_SKIP() << "recoll is not installed";
    m_server = std::make_unique<ServerProcess>(m_dir.path());

    const std::string files = searchUntilFound("q=zebra");
    // unrelated.txt and both mails stay out of a plain query, so exactly the two zebra files
    // count.
    ASSERT_EQ(value(files, "allitems"), "2") << files;
    std::vector<std::string> hrefs = values(files, "href");
    // Sorted because the order of hits is not fixed. The space in "zebra one.txt" is expected as
    // %20 in the href.
    std::sort(hrefs.begin(), hrefs.end());
    EXPECT_EQ(hrefs, (std::vector<std::string>{"/_file" + m_files + "/notes/zebra-two.txt",
                                               "/_file" + m_files + "/zebra%20one.txt"}));
    EXPECT_EQ(value(files, "type"), "0");

    // A hit opens through drive access with the account's credentials.
    const CurlResult opened = runCurl({"-u", std::string(ServerProcess::kAccount) + ":" + ServerProcess::kPassword,
                                       "http://127.0.0.1:" + std::to_string(m_server->port()) + "/node" +
                                           "/_file" + m_files + "/notes/zebra-two.txt"});
    EXPECT_EQ(opened.httpStatus, 200);
    EXPECT_EQ(opened.body, "another zebra\n");

    // A file deleted after indexing is left out.
    fs::remove(m_files + "/zebra one.txt");
    const std::string after = search("q=zebra&page=0");
    EXPECT_EQ(values(after, "href"), std::vector<std::string>{"/_file" + m_files + "/notes/zebra-two.txt"});

    // The two terms are joined by OR between percent-encoded separators, so both mails must be
    // found, and type=email switches the search to mail.
    const std::string mail = searchUntilFound("q=giraffe%E3%80%80OR%E3%80%80zebra&type=email");
    EXPECT_EQ(value(mail, "type"), "1");
    std::vector<std::string> ids = values(mail, "msgid");
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids, (std::vector<std::string>{"m1@example.com", "m2@example.com"})) << mail;
    // The session given by the mail search is what vn.mail.get needs to find the message.
    const std::string session = value(mail, "sessid");
    ASSERT_EQ(session.size(), 16u);
    // The expected text is run through unicodeEscaped so it matches the form of the strings in the
    // answer.
    EXPECT_EQ(value(mail, "folder_name"), unicodeEscaped("Maildir"));

    const CurlResult item = runCurl({"-u", std::string(ServerProcess::kAccount) + ":" + ServerProcess::kPassword,
                                     "http://127.0.0.1:" + std::to_string(m_server->port()) + "/node/do;sessid=" +
                                         session + "?action=vn.mail.get&msgid=m2@example.com"});
    EXPECT_EQ(item.httpStatus, 200);
    EXPECT_EQ(value(item.body, "sub"), unicodeEscaped("Zebra news"));
    EXPECT_EQ(value(item.body, "replyto"), unicodeEscaped("replies@example.com"));
    EXPECT_NE(value(item.body, "content").find(unicodeEscaped("A zebra, by mail.")), std::string::npos) << item.body;

    // The run registered the search in the profile and said so in the application log.
    EXPECT_NE(readFile(m_dir.file("profile.ini")).find("GDS_ID=1"), std::string::npos);
    EXPECT_TRUE(fs::exists(m_dir.file("search/1/recoll.conf")));
    // The server is stopped before the log is read, so the stop message is already written. An
    // exit status of 0 is required.
    EXPECT_EQ(m_server->stop(SIGTERM), 0);
    const std::string log = readFile(m_files + "/vldsktop.log");
    EXPECT_NE(log.find("Desktop search registered as 1."), std::string::npos) << log;
    EXPECT_NE(log.find("Desktop search indexer stopped"), std::string::npos) << log;
}

TEST_F(SearchTest, WithoutTheEngineInstalledSearchesAnswer101)
{
    // The server itself is started by its full path; only the engine is out of reach.
    const char* old = std::getenv("PATH");
    // PATH is changed only while the server is started, so the server process inherits it without
    // the engine. It is restored at once so later curl runs still find their tools.
    const std::string saved = old ? old : "";
    ::setenv("PATH", m_dir.path().c_str(), 1);
    m_server = std::make_unique<ServerProcess>(m_dir.path());
    ::setenv("PATH", saved.c_str(), 1);
    for (const char* type : {"", "&type=email"}) {
        const std::string body = search(std::string("q=zebra") + type);
        // With the engine unreachable, both the file search and the mail search answer status 101
        // and have no items field.
        EXPECT_EQ(value(body, "status"), "101") << body;
        EXPECT_EQ(value(body, "items"), "<none>");
    }
}

}  // namespace
}  // namespace velmora::testing
