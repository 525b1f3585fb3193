// Plug-ins loaded by the real server: the sample plug-in, the functions the program exports
// to plug-ins, the request and answer blocks, and which libraries are refused.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Splits the body at each newline and keeps every line of the form name=value. The split is at the
// first '=', so "a=1\nb=x=y" gives a → "1" and b → "x=y". Lines without '=' are skipped, a
// repeated name keeps its last value, and a final line with no newline is still read.
std::map<std::string, std::string> reportLines(const std::string& body)
{
    std::map<std::string, std::string> lines;
    std::size_t start = 0;
    while (start < body.size()) {
        const auto end = body.find('\n', start);
        const std::string line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            lines[line.substr(0, equals)] = line.substr(equals + 1);
        // On the last line the search found no newline; without this break, start would become
        // npos + 1, which wraps to 0, and the loop would start over forever.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// All tests in the suite share one profile folder and one server process, so state a test leaves
// behind stays for the later ones, such as the greeting saved in hello.ini.
class PluginTest : public ::testing::Test {
protected:
    // Libraries in the plug-in folder: hello and probe trusted; a trusted file that is no
    // library; a copy of hello that nobody trusted; a copy of probe changed after it was
    // trusted.
    static void SetUpTestSuite()
    {
        // The folder has to exist before trust() is called, because trust() reads s_dir->path().
        s_dir = new TempDir;
        prepareProfile(s_dir->path(), {"AppInfo.AccountService=https://accounts.example.test/"});
        const std::string plugins = s_dir->path() + "/plugins";
        for (const char* library : {VELMORA_HELLO_PLUGIN, VELMORA_PROBE_PLUGIN})
            ASSERT_EQ(trust(library).exitStatus, 0) << library;

        writeFile(s_dir->file("broken.so"), "not a shared object");
        // The trust command accepts a file that is not a library, so refusing it is left to the
        // server at load time.
        ASSERT_EQ(trust(s_dir->file("broken.so")).exitStatus, 0);

        // Copied straight into the plug-in folder without the trust command, so it is never listed
        // as trusted.
        std::filesystem::copy_file(VELMORA_HELLO_PLUGIN, plugins + "/stranger.so");

        std::filesystem::copy_file(VELMORA_PROBE_PLUGIN, s_dir->file("changed.so"));
        ASSERT_EQ(trust(s_dir->file("changed.so")).exitStatus, 0);
        // The trust command put its own copy in the plug-in folder. Appending bytes to that copy
        // afterwards makes its contents differ from what was trusted.
        writeFile(plugins + "/changed.so", readFile(plugins + "/changed.so") + "tampered");

        // The server is started only after all five libraries are in place, so its startup log
        // records a decision for each one.
        s_server = new ServerProcess(s_dir->path());
    }

    static void TearDownTestSuite()
    {
        // The server is deleted before the folder, so the process ends while its profile still
        // exists.
        delete s_server;
        s_server = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    static CommandResult trust(const std::string& library)
    {
        // Runs the program's plug-in trust command against the shared profile. The tests treat
        // exit status 0 as accepted.
        return runVelmoradesk({"plugin", "trust", "--profile-dir", s_dir->path(), library});
    }

    static ParsedResponse get(const std::string& target, const std::string& headers = {})
    {
        RawClient client(s_server->port());
        // Each call opens a new connection. Any extra headers must each end in CRLF, because only
        // the blank line that ends the head is added here.
        client.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
        return parseResponse(client.readResponse());
    }

    static std::string status(const ParsedResponse& response)
    {
        // Takes the three-digit code from a status line: in "HTTP/1.1 404 Not Found", characters 9
        // to 11 are "404". A line shorter than 12 characters is returned whole, so a failure shows
        // what actually arrived.
        return response.statusLine.size() >= 12 ? response.statusLine.substr(9, 3) : response.statusLine;
    }

    static std::string plugins() { return s_dir->path() + "/plugins"; }
    static std::string appLog() { return readFile(s_dir->path() + "/RootDir/MyStorage/vldsktop.log"); }

    static TempDir* s_dir;
    static ServerProcess* s_server;
};

TempDir* PluginTest::s_dir = nullptr;
ServerProcess* PluginTest::s_server = nullptr;

TEST_F(PluginTest, SampleGreetsAndKeepsItsSettings)
{
    const ParsedResponse greeting = get("/node/do?action=hello.world.greet&name=Ann");
    EXPECT_EQ(status(greeting), "200");
    EXPECT_EQ(greeting.header("Content-Type"), "text/plain; charset=UTF-8");
    // 11 is the byte count of "Hello, Ann!".
    EXPECT_EQ(greeting.header("Content-Length"), "11");
    EXPECT_EQ(greeting.body, "Hello, Ann!");

    // The greeting is saved to hello.ini and used by later greets. Because the server is shared,
    // other tests may see "Howdy" too.
    EXPECT_EQ(get("/node/do?action=hello.settings.set&greeting=Howdy").body, "Howdy");
    EXPECT_NE(readFile(plugins() + "/hello.ini").find("greeting=Howdy"), std::string::npos);
    EXPECT_EQ(get("/node/do?action=hello.settings.get").body, "Howdy");
    EXPECT_EQ(get("/node/do?action=hello.world.greet&name=Bo").body, "Howdy, Bo!");

    EXPECT_EQ(status(get("/node/do?action=hello.world.unknown")), "404");
}

TEST_F(PluginTest, SampleWritesItsWholeAnswerThroughTheWriter)
{
    RawClient client(s_server->port());
    client.send("GET /node/do?action=hello.world.raw HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n");
    // 23 is the 22 characters of "written by the plug-in" plus its newline.
    EXPECT_EQ(client.readResponse(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 23\r\n\r\nwritten by the plug-in\n");
    // The server added nothing of its own: the next request on the connection is answered
    // as usual.
    client.send("GET /node/do?action=hello.world.greet&name=again HTTP/1.1\r\nHost: x\r\n\r\n");
    // Only the ending is checked, because the greeting word depends on whether the settings test
    // has already run.
    EXPECT_TRUE(parseResponse(client.readResponse()).body.ends_with(", again!"));
}

TEST_F(PluginTest, ExportedFunctionsAnswerTheirEdgeCases)
{
    const ParsedResponse response = get("/node/do?action=probe.api.exports");
    ASSERT_EQ(status(response), "200") << response.body;
    auto report = reportLines(response.body);
    const std::string root = s_dir->path() + "/RootDir";
    const std::map<std::string, std::string> expected = {
        {"alloc_negative_is_null", "1"},
        {"alloc_zero_is_null", "0"},
        {"read_missing", "1[]"},
        {"write", "0"},
        {"read_written", "0[blue]"},
        {"read_cut", "0[blu]"},  // cut to fit and terminated
        {"read_into_null", "0"},
        {"read_size_zero", "0"},
        {"read_dotted", "1[]"},
        {"write_dotted", "1"},
        {"write_slashed", "1"},
        {"write_empty_name", "1"},
        {"write_null_value", "1"},
        {"param_5", "0[untouched]"},
        {"param_101", "0[" + plugins() + "]"},
        {"param_1001", "0[]"},
        {"param_2001", "0[https://accounts.example.test/vn/vnode/api/]"},
        {"dir_auth_private", "1"},
        {"dir_storage_private", "0[" + root + "/MyStorage]"},
        {"dir_storage_public", "1"},
        {"dir_unknown", "1"},
        {"dir_null_name", "1"},
        {"message_service", "0"},
        {"message_ui", "0"},
        {"log", "23"},
        {"log_null", "-1"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(report.count(name) ? report.at(name) : "<absent>", value) << name;
    // The web interface folder is wherever the build put it.
    const std::string authFolder = report["dir_auth_public"];
    ASSERT_GE(authFolder.size(), 3u);
    EXPECT_EQ(authFolder.substr(0, 2), "0[");
    // The value has the form "0[path]". Dropping the first two characters and the last one gives
    // the path: "0[/a/b]" has size 7, and substr(2, 4) is "/a/b".
    EXPECT_TRUE(std::filesystem::is_directory(authFolder.substr(2, authFolder.size() - 3))) << authFolder;
    // Refused names wrote nothing anywhere.
    EXPECT_NE(readFile(plugins() + "/probe.ini").find("colour=blue"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(s_dir->path() + "/escaped.ini"));
    EXPECT_FALSE(std::filesystem::exists(plugins() + "/sub"));
    EXPECT_FALSE(std::filesystem::exists(plugins() + "/.ini"));
}

TEST_F(PluginTest, RequestBlockCarriesQueryPathInfoMethodAndSessionFlag)
{
    auto report = reportLines(get("/node/do?action=probe.api.show&x=%41+b").body);
    EXPECT_EQ(report["query"], "action=probe.api.show&x=%41+b");  // as sent, not decoded
    EXPECT_EQ(report["reserved"], "0");
    // With the do?action= form, the path info is empty.
    EXPECT_EQ(report["pathinfo"], "PATHINFO=");
    EXPECT_EQ(report["method"], "show");
    EXPECT_EQ(report["invalid_session"], "1");  // no session named

    // With the @action form, the rest of the path after the action is passed as path info.
    report = reportLines(get("/node/@probe.api.show/folder/file.txt").body);
    EXPECT_EQ(report["pathinfo"], "PATHINFO=/folder/file.txt");

    const std::string longPath(400, 'p');
    report = reportLines(get("/node/@probe.api.show/" + longPath).body);
    // "PATHINFO=/" is 10 characters, so the expected value is 249 characters long in all: the
    // prefix plus 239 of the 400 'p's.
    EXPECT_EQ(report["pathinfo"], "PATHINFO=/" + longPath.substr(0, 249 - 10));

    report = reportLines(get("/node/do?action=probe.api." + std::string(40, 'm') + ".x").body);
    // A 40-character method name comes back cut to its first 31 characters.
    EXPECT_EQ(report["method"], std::string(31, 'm'));

    // A live session clears the flag; once it has expired the flag is back.
    const std::string id = "pluginsession001";
    const std::string account =
        "Authorization: " + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n";
    // The session is registered with timeout=1; the 2.5 s wait below is expected to outlast it.
    ASSERT_EQ(status(get("/node/do?action=vn.auth.tellSessId&account=me&sessid=" + id + "&timeout=1", account)), "200");
    // The session is named as a ;sessid= parameter in the path, before the query.
    EXPECT_EQ(reportLines(get("/node/do;sessid=" + id + "?action=probe.api.show").body)["invalid_session"], "0");
    EXPECT_EQ(reportLines(get("/node/do;sessid=unknownsession00?action=probe.api.show").body)["invalid_session"], "1");
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(reportLines(get("/node/do;sessid=" + id + "?action=probe.api.show").body)["invalid_session"], "1");
}

TEST_F(PluginTest, MalformedAnswersAreRefusedAndUnusualOnesKeptSound)
{
    struct Case {
        const char* kind;
        const char* status;
        const char* body;
    };
    const Case cases[] = {
        {"status-zero", "500", ""},
        {"status-huge", "500", ""},
        {"status-informational", "500", ""},
        {"nothing", "500", ""},
        {"long-type", "500", ""},
        {"long-charset", "500", ""},
        {"split-type", "500", ""},
        {"foreign-body", "500", ""},
        {"declined", "404", ""},
        {"declined-ok", "200", ""},
        {"null-body", "200", ""},
        {"unterminated-body", "200", "abcd"},  // read no further than the buffer
        {"wide-body", "200", "\xC3\xA9"},      // sent as UTF-8, counted in bytes
    };
    // For every case, Content-Length must equal the body's byte count. For example, wide-body is
    // the two bytes C3 A9, so the expected header is "2". No case may produce an X-Injected
    // header.
    for (const Case& c : cases) {
        const ParsedResponse response = get(std::string("/node/do?action=probe.garbage.") + c.kind);
        EXPECT_EQ(status(response), c.status) << c.kind;
        EXPECT_EQ(response.body, c.body) << c.kind;
        EXPECT_EQ(response.header("Content-Length"), std::to_string(std::string(c.body).size())) << c.kind;
        EXPECT_EQ(response.header("X-Injected"), std::nullopt) << c.kind;
    }
    // Without a type of its own the answer gets the server's default.
    EXPECT_EQ(get("/node/do?action=probe.garbage.no-type").header("Content-Type"), "text/javascript; charset=UTF-8");
    // The server still serves after all of them.
    EXPECT_EQ(status(get("/node/do?action=hello.world.greet")), "200");
}

TEST_F(PluginTest, WriterNeedsARunningHandlerAndSoundArguments)
{
    // Refused calls do not take the answer over, so the handler still answers normally.
    const ParsedResponse response = get("/node/do?action=probe.slow.misuse");
    EXPECT_EQ(status(response), "200");
    // The body "-1,-1" is what the handler answered normally, after its refused calls did not take
    // over the answer.
    EXPECT_EQ(response.body, "-1,-1");
}

TEST_F(PluginTest, ConcurrentPluginRequestsWriteToTheirOwnConnections)
{
    // The first request writes only after the second has started and finished writing:
    // each must still reach its own client.
    auto slow = std::async(std::launch::async, [] {
        RawClient client(s_server->port());
        client.send("GET /node/do?action=probe.slow.write&wait=800&who=first HTTP/1.1\r\nHost: x\r\n\r\n");
        // The 5 s read limit leaves room for the 800 ms the first handler waits before it writes.
        return parseResponse(client.readResponse(5s)).body;
    });
    // The pause lets the first request reach its handler before the second one is sent.
    std::this_thread::sleep_for(200ms);
    RawClient client(s_server->port());
    client.send("GET /node/do?action=probe.slow.write&wait=0&who=second HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(parseResponse(client.readResponse()).body, "action=probe.slow.write&wait=0&who=second");
    // get() blocks until the background request has finished.
    EXPECT_EQ(slow.get(), "action=probe.slow.write&wait=800&who=first");
}

TEST_F(PluginTest, OnlyTrustedUnchangedLibrariesAreLoadedAndRefusalsAreLogged)
{
    // The log is read only once. Every load decision was written when the server started in
    // SetUpTestSuite.
    const std::string log = appLog();
    EXPECT_NE(log.find("Plugin hello.so loaded: hello.world, hello.settings"), std::string::npos) << log;
    EXPECT_NE(log.find("Plugin probe.so loaded: probe.off, probe.api, probe.garbage, probe.slow"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Plugin stranger.so not loaded: not trusted"), std::string::npos) << log;
    EXPECT_NE(log.find("Plugin changed.so not loaded: changed since it was trusted"), std::string::npos) << log;
    // After the name, the message carries the loader's own error text, so only the fixed prefix is
    // matched.
    EXPECT_NE(log.find("Plugin broken.so not loaded: broken.so: "), std::string::npos) << log;
    for (const char* refused : {"vn.file refused: the namespace belongs to the server",
                                "sys.probe refused: the namespace belongs to the server",
                                "pro.be.x refused: not a plain namespace and object",
                                "probe.nohandler refused: no handler"})
        EXPECT_NE(log.find(std::string("Plugin probe.so: action ") + refused), std::string::npos) << refused;

    // A disabled action is no action, and the server's own actions stay its own.
    EXPECT_EQ(status(get("/node/do?action=probe.off.x")), "400");
    EXPECT_EQ(status(get("/node/do?action=sys.probe.x")), "400");
}

TEST_F(PluginTest, TrustCommandListsNameAndDigest)
{
    const std::string list = readFile(plugins() + "/authed_plugin.db");
    // In the list, each trusted library's name stands on its own line after two spaces.
    EXPECT_NE(list.find("  hello.so\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  probe.so\n"), std::string::npos) << list;

    const CommandResult again = trust(plugins() + "/hello.so");  // already in place: listed, not copied
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(again.out.find("copied"), std::string::npos) << again.out;
    // Trusting the same library again leaves the list byte for byte unchanged, so no second entry
    // appears.
    EXPECT_EQ(readFile(plugins() + "/authed_plugin.db"), list);

    writeFile(s_dir->file("notes.txt"), "text");
    // Exit status 1 refuses a file that is not a library and a file that does not exist.
    EXPECT_EQ(trust(s_dir->file("notes.txt")).exitStatus, 1);
    EXPECT_EQ(trust(s_dir->file("missing.so")).exitStatus, 1);
    // Exit status 2 is for a plugin command with no subcommand or with an unknown one, such as
    // forget.
    EXPECT_EQ(runVelmoradesk({"plugin", "--profile-dir", s_dir->path()}).exitStatus, 2);
    EXPECT_EQ(runVelmoradesk({"plugin", "forget", "--profile-dir", s_dir->path(), "x.so"}).exitStatus, 2);
}

}  // namespace
}  // namespace velmora::testing
