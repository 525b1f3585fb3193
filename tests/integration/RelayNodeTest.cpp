// A node served through the real velmora-relay on loopback: the same answers through the
// relay as on the local port, the public site on the relay's port 80, and a relay that dies.
#include "relay/client/CorvaneError.h"
#include "relay/client/CorvaneSdk.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::testing {
namespace {

constexpr const char* kRelayAccount = "relay@example.com";
constexpr const char* kRelayPassword = "relay-pass-1";

void run(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// How many times the node logged a dropped relay link.
int disconnectsLogged(const std::string& log)
{
    const std::string text = readFile(log);
    int count = 0;
    for (std::size_t at = text.find("Unexpected disconnect."); at != std::string::npos;
         at = text.find("Unexpected disconnect.", at + 1))
        ++count;
    return count;
}

// Each thread of a process: its name, state, CPU ticks and the kernel function it waits in.
std::string describeThreads(pid_t pid)
{
    std::string out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const std::string wchan = readFile(task.path().string() + "/wchan");
        const std::string syscall = readFile(task.path().string() + "/syscall");
        const std::vector<std::string> field = procStatFields(task.path().string() + "/stat");
        out += "  " + readFile(task.path().string() + "/comm").substr(0, 15) + " thread " + task.path().filename().string()
               + (field.size() > 12 ? " " + field[0] + " utime " + field[11] + " stime " + field[12] : std::string())
               + " wchan " + wchan + " syscall " + syscall.substr(0, syscall.find('\n')) + "\n";
    }
    return out;
}

// The relay program with a test CA, its certificate and one account for node "node".
class RelayProcess {
public:
    explicit RelayProcess(const std::string& dir)
        : m_dir(dir)
    {
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=ca -keyout "
            + dir + "/ca.key -out " + dir + "/ca.crt");
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=relay -keyout " + dir
            + "/relay.key -out " + dir + "/relay.csr");
        writeFile(dir + "/relay.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        run("openssl x509 -req -days 2 -in " + dir + "/relay.csr -CA " + dir + "/ca.crt -CAkey " + dir
            + "/ca.key -CAcreateserial -extfile " + dir + "/relay.ext -out " + dir + "/relay.crt");
        run("printf '%s\\n' " + std::string(kRelayPassword) + " | " VELMORA_RELAY_BINARY " add-account " + dir
            + "/accounts " + kRelayAccount + " --node node --iterations 1000");
        writeConfig(0, 0, 0);
        launch();
    }

    // Starts the relay again on the ports it had, as after a crash and a restart.
    void restart()
    {
        kill(SIGKILL);
        if (m_stdout >= 0)
            ::close(m_stdout);
        m_stdout = -1;
        writeConfig(m_nodePort, m_port8080, m_port80);
        launch();
    }

    void writeConfig(std::uint16_t nodePort, std::uint16_t port8080, std::uint16_t port80)
    {
        const auto at = [](std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); };
        writeFile(m_dir + "/relay.conf", "[relay]\nnode_listen = " + at(nodePort)
                                             + "\nnode_certificate = relay.crt\n"
                                               "node_private_key = relay.key\naccounts = accounts\n\n"
                                               "[public 8080]\nlisten = " + at(port8080)
                                             + "\ncertificate = relay.crt\n"
                                               "private_key = relay.key\n\n"
                                               "[public 80]\nlisten = " + at(port80)
                                             + "\ncertificate = relay.crt\n"
                                               "private_key = relay.key\n");
    }

    void launch()
    {
        const std::string dir = m_dir;
        m_nodePort = m_port8080 = m_port80 = 0;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            const int log = ::open((dir + "/relay.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(log, 2);
            ::execl(VELMORA_RELAY_BINARY, VELMORA_RELAY_BINARY, "--config", (dir + "/relay.conf").c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        pollfd wait{out[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&wait, 1, 200) <= 0)
                continue;
            char chunk[256];
            const ssize_t got = ::read(out[0], chunk, sizeof chunk);
            if (got <= 0)
                break;
            line.append(chunk, static_cast<std::size_t>(got));
        }
        m_stdout = out[0];
        // "velmora-relay ready nodes=127.0.0.1:P 8080=127.0.0.1:P 80=127.0.0.1:P"
        std::istringstream words(line.substr(0, line.find('\n')));
        std::string word;
        while (words >> word) {
            const auto equals = word.find('=');
            const auto colon = word.rfind(':');
            if (equals == std::string::npos || colon == std::string::npos)
                continue;
            const int port = std::atoi(word.c_str() + colon + 1);
            const std::string name = word.substr(0, equals);
            (name == "nodes" ? m_nodePort : name == "8080" ? m_port8080 : m_port80) = static_cast<std::uint16_t>(port);
        }
        if (m_nodePort == 0 || m_port8080 == 0 || m_port80 == 0) {
            kill(SIGKILL);
            throw std::runtime_error("velmora-relay did not become ready: '" + line + "'");
        }
    }
    ~RelayProcess()
    {
        kill(SIGTERM);
        if (m_stdout >= 0)
            ::close(m_stdout);
    }

    // Stops or continues the relay without ending it: a stopped relay keeps its
    // connections open but answers nothing, as a link that was silently cut.
    void pause() { ::kill(m_pid, SIGSTOP); }
    void resume() { ::kill(m_pid, SIGCONT); }

    // Sends signal and waits for the relay to end. A relay that outlives a SIGTERM by its drain
    // time and more is a fault: it is killed, and the failure tells what its threads were doing
    // and how its log ends, so that a rare hang can be told from a slow machine.
    void kill(int signal)
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, signal);
        ::kill(m_pid, SIGCONT);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                const std::string threads = describeThreads(m_pid);
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                std::string log = readFile(m_dir + "/relay.log");
                if (log.size() > 4000)
                    log.erase(0, log.size() - 4000);
                ADD_FAILURE() << "velmora-relay did not end within 30 s of signal " << signal << "\nthreads:\n"
                              << threads << "end of its log:\n" << log;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
    }

    std::string ca() const { return m_dir + "/ca.crt"; }
    std::uint16_t nodePort() const { return m_nodePort; }
    // The profile settings of a node logged in to this relay with its account, then extra.
    std::vector<std::string> nodeSettings(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> settings{"CVInfo.Broker=127.0.0.1:" + std::to_string(nodePort()),
                                          std::string("CVInfo.Account=") + kRelayAccount,
                                          std::string("CVInfo.Password=") + kRelayPassword, "CVInfo.BrokerCA=" + ca()};
        settings.insert(settings.end(), extra.begin(), extra.end());
        return settings;
    }
    std::string url(std::uint16_t logicalPort, const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(logicalPort == 80 ? m_port80 : m_port8080) + path;
    }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::uint16_t m_nodePort = 0;
    std::uint16_t m_port8080 = 0;
    std::uint16_t m_port80 = 0;
};

class RelayNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        std::filesystem::create_directories(s_dir->path() + "/relay");
        s_relay = new RelayProcess(s_dir->path() + "/relay");
        const std::string profile = s_dir->path() + "/node";
        prepareProfile(profile, s_relay->nodeSettings({"GeneralInfo.PublicAccess=1", "AppInfo.LogMask=000003"}));
        std::filesystem::create_directories(profile + "/RootDir/MyStorage/folder");
        std::filesystem::create_directories(profile + "/RootDir/public_html");
        std::string large;
        for (int index = 0; index < 200000; ++index)
            large += std::to_string(index) + "\n";
        writeFile(profile + "/RootDir/MyStorage/large.txt", large);
        writeFile(profile + "/RootDir/MyStorage/folder/a.txt", "a");
        writeFile(profile + "/RootDir/public_html/index.html", "welcome to the public site");
        s_server = new ServerProcess(profile);
        s_relayLine = s_server->linesAfterReadyLine().at(0);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_relay;
        delete s_dir;
    }

    static std::string storage() { return s_dir->path() + "/node/RootDir/MyStorage"; }
    static std::string local(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(s_server->port()) + path;
    }

    // curl with the account's credentials, the answer's head included, its Date line left
    // out (it changes between two requests).
    static std::string fetch(const std::string& url, std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments{"-i", "--cacert", s_relay->ca(), "-u",
                                           std::string(ServerProcess::kAccount) + ":" + ServerProcess::kPassword};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(url);
        std::string answer = runCurl(arguments).body;
        const std::size_t date = answer.find("\r\nDate: ");
        if (date != std::string::npos)
            answer.erase(date, answer.find("\r\n", date + 2) - date);
        return answer;
    }

    static TempDir* s_dir;
    static RelayProcess* s_relay;
    static ServerProcess* s_server;
    static std::string s_relayLine;
};

TempDir* RelayNodeTest::s_dir = nullptr;
RelayProcess* RelayNodeTest::s_relay = nullptr;
ServerProcess* RelayNodeTest::s_server = nullptr;
std::string RelayNodeTest::s_relayLine;

TEST_F(RelayNodeTest, PrintsTheAddressTheRelayGave)
{
    EXPECT_EQ(s_relayLine, "VelmoraDesk relay " + s_relay->url(8080, "/node/"));
}

TEST_F(RelayNodeTest, AnswersThroughTheRelayAreTheLocalAnswersByteForByte)
{
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> extra;
        const char* status;
    };
    const Case cases[] = {
        {"whole download", "/node/MyStorage/large.txt", {}, " 200 "},
        {"download with a range", "/node/MyStorage/large.txt", {"-r", "1000-70000"}, " 206 "},
        {"listing", "/node/MyStorage/folder/", {}, " 200 "},
        {"PROPFIND", "/node/MyStorage/folder/", {"-X", "PROPFIND", "-H", "Depth: 1"}, " 207 "},
        {"web API", "/node/do?action=vn.file.getList&path=/node/MyStorage/folder/", {}, " 200 "},
        {"missing file", "/node/MyStorage/none.txt", {}, " 404 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string direct = fetch(local(c.path), c.extra);
        const std::string relayed = fetch(s_relay->url(8080, c.path), c.extra);
        EXPECT_EQ(direct.substr(8, 5), c.status) << direct.substr(0, 200);
        EXPECT_EQ(relayed, direct);
    }
}

// A share link made through the relay opens without credentials, through the relay as
// locally.
TEST_F(RelayNodeTest, ShareLinkMadeThroughTheRelayOpensThereAndLocally)
{
    const std::string made = fetch(s_relay->url(8080, "/node/do?action=sys.ticket.add&path=/node/MyStorage/folder/a.txt"));
    const std::string key = "\"ticketcode\":\"";
    const std::size_t at = made.find(key);
    ASSERT_NE(at, std::string::npos) << made;
    const std::string link = "/node/@vn.ticket.get/" + made.substr(at + key.size(), 16);
    const CurlResult relayed = runCurl({"--cacert", s_relay->ca(), s_relay->url(8080, link)});
    const CurlResult direct = runCurl({local(link)});
    EXPECT_EQ(direct.httpStatus, 200);
    EXPECT_EQ(relayed.httpStatus, 200);
    EXPECT_EQ(relayed.body, "a");
    EXPECT_EQ(relayed.body, direct.body);
}

TEST_F(RelayNodeTest, UploadThroughTheRelayLandsInStorage)
{
    const std::string body(300 * 1024, 'u');
    writeFile(s_dir->path() + "/upload.bin", body);
    const CurlResult put = runCurl({"--cacert", s_relay->ca(), "-u",
                                    std::string(ServerProcess::kAccount) + ":" + ServerProcess::kPassword, "-T",
                                    s_dir->path() + "/upload.bin", s_relay->url(8080, "/node/MyStorage/uploaded.bin")});
    EXPECT_EQ(put.httpStatus, 201) << put.body;
    EXPECT_EQ(readFile(storage() + "/uploaded.bin"), body);
}

TEST_F(RelayNodeTest, PublicPortReachesThePublicSite)
{
    const CurlResult page = runCurl({"--cacert", s_relay->ca(), s_relay->url(80, "/node/index.html")});
    EXPECT_EQ(page.httpStatus, 200);
    EXPECT_EQ(page.body, "welcome to the public site");
    // The private storage is not part of the public site.
    const CurlResult hidden = runCurl({"--cacert", s_relay->ca(), "-u",
                                       std::string(ServerProcess::kAccount) + ":" + ServerProcess::kPassword,
                                       s_relay->url(80, "/node/MyStorage/large.txt")});
    EXPECT_EQ(hidden.httpStatus, 404);
}

TEST_F(RelayNodeTest, SecondLoginWhileTheNodeLivesAndAWrongPasswordAreRefused)
{
    // The first node is alive and answers the relay's ping, so it keeps the account. (The
    // serve command would retry this code for half a minute, so the library is asked
    // directly.)
    relay::CorvaneSdk second;
    second.SetMode(3);
    second.SetBrokerAddress(("127.0.0.1:" + std::to_string(s_relay->nodePort())).c_str());
    second.SetCipherSuite("AES128-SHA");
    second.SetAccount(kRelayAccount);
    second.SetPassword(kRelayPassword);
    second.SetClientId("ffeeddccbbaa99887766554433221100");
    second.SetNodeName("node");
    second.SetBrokerCaFile(s_relay->ca().c_str());
    EXPECT_EQ(second.Login(), 0);
    EXPECT_EQ(second.GetLastError(), relay::CV_ERROR_SAME_USER_CONN) << second.lastFailureDetail();

    TempDir other;
    prepareProfile(other.path(), {"CVInfo.Broker=127.0.0.1:" + std::to_string(s_relay->nodePort()),
                                  std::string("CVInfo.Account=") + kRelayAccount, "CVInfo.Password=not-the-password",
                                  "CVInfo.BrokerCA=" + s_relay->ca()});
    const CommandResult run = runVelmoradesk({"serve", "--profile-dir", other.path(), "--port", "0"});
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_NE(run.err.find("アカウント、またはパスワードが違います (14)"), std::string::npos) << run.err;

    // The first node still answers through the relay.
    EXPECT_EQ(runCurl({"--cacert", s_relay->ca(), s_relay->url(80, "/node/index.html")}).httpStatus, 200);
}

// Defined last, so it runs last: the relay is gone afterwards.
TEST_F(RelayNodeTest, KilledRelayRunsTheDisconnectHandlerOnce)
{
    s_relay->kill(SIGKILL);
    const std::string log = storage() + "/vldsktop.log";
    const auto drops = [&] { return disconnectsLogged(log); };
    for (int tries = 0; tries < 100 && drops() == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(drops(), 1);
    // The local port goes on serving.
    EXPECT_EQ(runCurl({local("/node/index.html")}).exitStatus, 0);
}

// A relay that goes silent without closing anything: the node notices by its own clock,
// within 45 s of the last frame it received, and runs its disconnect handler.
TEST(RelayNodeSilenceTest, SilentRelayIsGivenUpWithinTheLivenessLimit)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/relay");
    RelayProcess relay(dir.path() + "/relay");
    prepareProfile(dir.path() + "/node", relay.nodeSettings());
    ServerProcess node(dir.path() + "/node");
    const std::string log = dir.path() + "/node/RootDir/MyStorage/vldsktop.log";
    relay.pause();
    const auto paused = std::chrono::steady_clock::now();
    while (readFile(log).find("Unexpected disconnect.") == std::string::npos
           && std::chrono::steady_clock::now() - paused < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto noticed = std::chrono::steady_clock::now() - paused;
    EXPECT_NE(readFile(log).find("Unexpected disconnect."), std::string::npos);
    // 45 s after the last frame, with slack for a busy machine.
    EXPECT_LE(noticed, std::chrono::seconds(50));
    relay.resume();
}

// The link silently blackholed: the relay lives, but every packet of the link vanishes, so
// neither side sees a FIN or a reset and TCP keeps retransmitting. The node must still give up
// within 45 s and run its disconnect handler exactly once. The test runs itself again inside a
// network namespace of its own, where nftables drops the link's packets on loopback.
TEST(RelayNodeBlackholeTest, BlackholedLinkRunsTheDisconnectHandlerOnceWithinTheLivenessLimit)
{
    constexpr const char* kInside = "VELMORA_TEST_INSIDE_NETNS";
    if (std::getenv(kInside) == nullptr) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to make a network namespace and nftables rules";
        if (std::system("nft --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "nft (nftables) is not installed: scripts/install-deps.sh installs it";
        const pid_t child = ::fork();
        if (child == 0) {
            if (::unshare(CLONE_NEWNET) != 0)
                ::_exit(77);
            ::setenv(kInside, "1", 1);
            ::execl("/proc/self/exe", "/proc/self/exe",
                    "--gtest_filter=RelayNodeBlackholeTest.BlackholedLinkRunsTheDisconnectHandlerOnceWithinTheLivenessLimit",
                    nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no network namespace or nftables here (unshare or nft refused)";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the run inside the network namespace failed; its output is above";
        return;
    }

    // Inside the namespace: only its own loopback exists.
    if (std::system("ip link set lo up >/dev/null 2>&1") != 0
        || std::system("nft add table inet blackhole >/dev/null 2>&1") != 0)
        std::exit(77);
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/relay");
    RelayProcess relay(dir.path() + "/relay");
    prepareProfile(dir.path() + "/node", relay.nodeSettings());
    ServerProcess node(dir.path() + "/node");
    const std::string log = dir.path() + "/node/RootDir/MyStorage/vldsktop.log";
    const std::string port = std::to_string(relay.nodePort());
    run("nft add chain inet blackhole out '{ type filter hook output priority 0; policy accept; }'");
    run("nft add rule inet blackhole out tcp dport " + port + " drop");
    run("nft add rule inet blackhole out tcp sport " + port + " drop");
    const auto cut = std::chrono::steady_clock::now();
    const auto drops = [&] { return disconnectsLogged(log); };
    while (drops() == 0 && std::chrono::steady_clock::now() - cut < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto noticed = std::chrono::steady_clock::now() - cut;
    // 45 s at most after the last frame, with slack for a busy machine.
    EXPECT_LE(noticed, std::chrono::seconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(drops(), 1);
}

// A relay that crashes and comes back on the same ports: the node keeps serving locally,
// waits its quiet time, logs in again by itself and is reached through the relay again.
TEST(RelayNodeRestartTest, NodeComesBackWhenTheRelayIsRestarted)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/relay");
    RelayProcess relay(dir.path() + "/relay");
    const std::string profile = dir.path() + "/node";
    prepareProfile(profile, relay.nodeSettings({"GeneralInfo.PublicAccess=1"}));
    std::filesystem::create_directories(profile + "/RootDir/public_html");
    writeFile(profile + "/RootDir/public_html/index.html", "home");
    ServerProcess node(profile);
    const auto page = [&] { return runCurl({"--cacert", relay.ca(), "--max-time", "5", relay.url(80, "/node/index.html")}); };
    ASSERT_EQ(page().httpStatus, 200);

    relay.kill(SIGKILL);
    relay.restart();
    const std::string log = profile + "/RootDir/MyStorage/vldsktop.log";
    // The node waits 30 s after the drop before its first new login.
    const auto restarted = std::chrono::steady_clock::now();
    CurlResult answer = page();
    while (answer.httpStatus != 200 && std::chrono::steady_clock::now() - restarted < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        answer = page();
    }
    EXPECT_EQ(answer.httpStatus, 200);
    EXPECT_EQ(answer.body, "home");
    const std::string text = readFile(log);
    EXPECT_NE(text.find("Unexpected disconnect."), std::string::npos);
    EXPECT_NE(text.find("retry start."), std::string::npos);
    // Meanwhile and afterwards the local listener serves.
    EXPECT_NE(runCurl({"http://127.0.0.1:" + std::to_string(node.port()) + "/node/"}).httpStatus, 0);
    const std::vector<std::string> lines = node.linesAfterReadyLine();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "state Connect"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "state Logout"), 2);
}

}  // namespace
}  // namespace velmora::testing
