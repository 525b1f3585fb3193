// Several relays behind HAProxy on loopback (packaging/relay-cluster/start-tier.sh), with six
// real nodes logged in through HAProxy's TLS front: every node answers through the front as
// it does directly, its requests reach only the relay that holds its tunnel, and losing or
// draining a relay moves that relay's nodes and no others, without clients of the other
// nodes seeing an error.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;
// Six node processes are started in SetUp, and the same count is passed to start-tier.sh as
// --nodes so the tier expects each of them.
constexpr int kNodes = 6;

bool haveHaproxy()
{
    // std::system returns 0 only when the shell finds haproxy on PATH; any other status makes
    // SetUp skip the whole fixture.
    return std::system("command -v haproxy >/dev/null 2>&1") == 0;
}

std::string nodeName(int k)
{
    return "node" + std::to_string(k);
}

// The tier as start-tier.sh runs it: HAProxy and three relays, stopped with the script.
class Tier {
public:
    // Runs start-tier.sh with its stdout on a pipe and blocks until the script prints a "ready"
    // line, waiting at most 90 s. It then parses every "key: value" line it printed into m_values,
    // and turns every key starting with "relay" into a Relay in printed order. The script gets a
    // ring check interval of 2 s.
    explicit Tier(const std::string& dir)
    {
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of exec'd programs. The dup2'd copy on fd 1 does not
        // carry the flag, so the script still writes to the pipe.
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            const std::string script = VELMORA_SOURCE_DIR "/packaging/relay-cluster/start-tier.sh";
            ::setenv("BUILD_DIR", std::filesystem::path(VELMORA_RELAY_BINARY).parent_path().c_str(), 1);
            ::execl("/bin/bash", "bash", script.c_str(), "--dir", dir.c_str(), "--nodes",
                    std::to_string(kNodes).c_str(), "--ring-check-seconds", "2", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        m_stdout = out[0];
        std::string text;
        pollfd wait{m_stdout, POLLIN, 0};
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        // Data is accumulated across reads because "\nready\n" may arrive split over two chunks. A
        // 200 ms poll timeout lets the deadline be rechecked even when the script is silent.
        while (text.find("\nready\n") == std::string::npos && Clock::now() < deadline) {
            if (::poll(&wait, 1, 200) <= 0)
                continue;
            char chunk[1024];
            const ssize_t got = ::read(m_stdout, chunk, sizeof chunk);
            // Zero means the script closed stdout or exited, and an error also stops reading. The
            // ready check below then decides whether to throw.
            if (got <= 0)
                break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        if (text.find("\nready\n") == std::string::npos) {
            // The script may still be running with part of the tier up, so it is terminated before
            // the constructor throws. The destructor will not run for a half-built object.
            stop();
            throw std::runtime_error("start-tier.sh did not become ready: '" + text + "'");
        }
        // "key: value" lines; a relay's line is "relayN: pid=P log=FILE nodes=... 8080=... 80=...".
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            // Lines without ": " (including "ready") are skipped. A repeated key keeps its last
            // value in m_values.
            const auto colon = line.find(": ");
            if (colon == std::string::npos)
                continue;
            const std::string key = line.substr(0, colon);
            const std::string value = line.substr(colon + 2);
            m_values[key] = value;
            if (key.starts_with("relay")) {
                Relay relay;
                std::istringstream words(value);
                std::string word;
                while (words >> word) {
                    // Example: the words "pid=41 log=/t/relay2.log nodes=A 8080=B 80=C" give pid
                    // 41, log "/t/relay2.log", and addresses {nodes:A, 8080:B, 80:C}. Words
                    // without '=' are ignored.
                    if (word.starts_with("pid="))
                        relay.pid = std::atoi(word.c_str() + 4);
                    else if (word.starts_with("log="))
                        relay.log = word.substr(4);
                    else if (word.find('=') != std::string::npos)
                        relay.addresses[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
                }
                m_relays.push_back(relay);
            }
        }
    }
    // stop is idempotent, so an explicit stop before destruction does no harm.
    ~Tier() { stop(); }

    // Starts a killed relay again on the addresses it had, logging to a new file.
    void restart(std::size_t r)
    {
        // Precondition: r indexes m_relays, and that relay's process is already dead; its
        // addresses are reused, so a live one would still hold them.
        Relay& relay = m_relays[r];
        // Strips the four characters of ".log", e.g. "/t/relay2.log" becomes "/t/relay2". The
        // script's config for it is then "/t/relay2.conf".
        const std::string base = relay.log.substr(0, relay.log.size() - 4);  // ".../relayN"
        std::istringstream lines(readFile(base + ".conf"));
        std::string config;
        std::string line;
        int listens = 0;
        while (std::getline(lines, line)) {
            // The first "listen = " line gets the 8080 address and any later one the 80 address.
            // addresses.at throws if the script printed no such address for this relay.
            if (line.starts_with("node_listen = "))
                line = "node_listen = " + relay.addresses.at("nodes");
            else if (line.starts_with("listen = "))
                line = "listen = " + relay.addresses.at(listens++ == 0 ? "8080" : "80");
            config += line + "\n";
        }
        writeFile(base + "-again.conf", config);
        // The Relay now points at the new log, so holders and requestsLogged read only what the
        // restarted process writes. The dead process's last login lines are no longer counted.
        relay.log = base + "-again.log";
        relay.pid = ::fork();
        if (relay.pid == 0) {
            // stdout is discarded and stderr goes to the new log, truncated on open.
            const int null = ::open("/dev/null", O_WRONLY);
            const int log = ::open(relay.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(null, 1);
            ::dup2(log, 2);
            ::execl(VELMORA_RELAY_BINARY, VELMORA_RELAY_BINARY, "--config", (base + "-again.conf").c_str(), nullptr);
            ::_exit(127);
        }
        // Recorded separately because the script does not know about this process; stop must
        // terminate it itself.
        m_restarted.push_back(relay.pid);
    }

    void stop()
    {
        // Restarted relays are stopped and reaped first. Then SIGTERM to the script, which stops
        // the tier it started.
        for (const pid_t pid : m_restarted) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        m_restarted.clear();
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_stdout);
        // Resetting the pid makes a second call return early, so the pipe is not closed twice.
        m_pid = -1;
    }

    struct Relay {
        pid_t pid = -1;
        std::string log;
        // Keys are the words before '=' in the relay's line, so they hold whatever names the
        // script printed.
        std::map<std::string, std::string> addresses;  // "nodes", "8080", "80"
    };
    const std::vector<Relay>& relays() const { return m_relays; }
    // at throws std::out_of_range for a key the script did not print.
    const std::string& value(const std::string& key) const { return m_values.at(key); }
    std::string ca() const { return value("ca"); }

    // The relays that hold the node's tunnel now, by their logs' logins and logouts (a
    // killed relay's log is left out: it logs nothing as it dies).
    std::vector<std::size_t> holders(const std::string& node, const std::set<std::size_t>& dead = {}) const
    {
        // For each relay, the last login or logout line naming the node decides; a login with no
        // later logout counts as held. A node may come out held by several relays, or by none,
        // which holderOf turns into an error.
        std::vector<std::size_t> found;
        for (std::size_t r = 0; r < m_relays.size(); ++r) {
            // A SIGKILLed relay's log still ends with its logins, so callers pass it in dead to
            // keep it from being counted as a holder.
            if (dead.contains(r))
                continue;
            bool held = false;
            std::istringstream lines(readFile(m_relays[r].log));
            std::string line;
            while (std::getline(lines, line)) {
                // The surrounding spaces stop "node1" from matching "node10".
                if (line.find(" node=" + node + " ") == std::string::npos)
                    continue;
                if (line.find("Z login account=") != std::string::npos)
                    held = true;
                else if (line.find("Z logout account=") != std::string::npos)
                    held = false;
            }
            if (held)
                found.push_back(r);
        }
        return found;
    }
    // How many requests for the node each relay has logged.
    std::vector<int> requestsLogged(const std::string& node) const
    {
        // Counts are indexed like relays(), one entry per relay, zero where the log has no
        // matching line.
        std::vector<int> counts;
        for (const Relay& relay : m_relays) {
            const std::string text = readFile(relay.log);
            const std::string needle = " request port=";
            int count = 0;
            // Each occurrence is checked only up to the end of its own line, so a node name on the
            // next line is not counted. If the line has no newline, substr takes the rest of the
            // text.
            for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
                const std::size_t end = text.find('\n', at);
                if (text.substr(at, end - at).find(" node=" + node + " ") != std::string::npos)
                    ++count;
            }
            counts.push_back(count);
        }
        return counts;
    }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::map<std::string, std::string> m_values;
    std::vector<Relay> m_relays;
    std::vector<pid_t> m_restarted;
};

class RelayTierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so no tier is started and the test body is not run.
        if (!haveHaproxy())
            GTEST_SKIP() << "haproxy is not installed (scripts/install-deps.sh installs it): the relay tier is not tested";
        m_tier = std::make_unique<Tier>(m_dir.path() + "/tier");
        const std::string nodesFront = m_tier->value("nodes");
        for (int k = 1; k <= kNodes; ++k) {
            const std::string profile = m_dir.path() + "/" + nodeName(k);
            // Every node logs in through the tier's "nodes" front and trusts the tier's CA. Each
            // has its own account and password, so logins tell the nodes apart.
            prepareProfile(profile, {"VelmoraInfo.NodeName=" + nodeName(k), "CVInfo.Broker=" + nodesFront,
                                     "CVInfo.Account=" + nodeName(k) + "@tier.test",
                                     "CVInfo.Password=tier-pass-" + std::to_string(k),
                                     "CVInfo.BrokerCA=" + m_tier->ca(), "GeneralInfo.PublicAccess=1",
                                     "AppInfo.LogMask=000003"});
            std::filesystem::create_directories(profile + "/RootDir/MyStorage/folder");
            std::filesystem::create_directories(profile + "/RootDir/public_html");
            writeFile(profile + "/RootDir/MyStorage/folder/hello.txt", "hello from " + nodeName(k));
            writeFile(profile + "/RootDir/public_html/index.html", "public site of " + nodeName(k));
            // Files are written before the node process is started, so the first request already
            // finds them.
            m_nodes.push_back(std::make_unique<ServerProcess>(profile));
        }
        // Logged in once each node's public site answers through the front.
        for (int k = 1; k <= kNodes; ++k)
            ASSERT_TRUE(answersWithin(k, std::chrono::seconds(30))) << nodeName(k) << " never answered through the front";
    }
    void TearDown() override
    {
        // Nodes stop before the tier, while the relays they are connected to still run.
        m_nodes.clear();
        m_tier.reset();
    }

    std::string front(const std::string& which, const std::string& path) const
    {
        std::string base = m_tier->value(which);
        base.pop_back();  // the printed address ends with "/"
        return base + path;
    }
    CurlResult get(const std::string& url, std::vector<std::string> extra = {}) const
    {
        // The CA lets curl verify the fronts' TLS. --max-time bounds every request at 80 s, which
        // also bounds a single round of a Poller.
        std::vector<std::string> arguments{"--cacert", m_tier->ca(), "--max-time", "80", "-u",
                                           std::string(ServerProcess::kAccount) + ":" + ServerProcess::kPassword};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(url);
        return runCurl(arguments);
    }
    // A node's file through the private HTTPS front: 200 and the node's own text.
    bool answers(int k) const { return fault(k).empty(); }
    // What was wrong with the answer, empty when nothing was.
    std::string fault(int k) const
    {
        const CurlResult result = get(front("private https", "/" + nodeName(k) + "/MyStorage/folder/hello.txt"), {"-i"});
        // "-i" puts headers in the body, so the "\r\n\r\n" prefix proves the node's text is the
        // whole body and not just its tail.
        if (result.httpStatus == 200 && result.body.ends_with("\r\n\r\nhello from " + nodeName(k)))
            return {};
        // The body is cut to 300 characters to keep failure messages short.
        return nodeName(k) + ": status " + std::to_string(result.httpStatus) + ", curl exit " +
               std::to_string(result.exitStatus) + ": " + result.body.substr(0, 300);
    }
    bool answersWithin(int k, Clock::duration limit) const
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            // Only the status is checked: any 200 for the node's public page counts as logged in.
            // The page is retried every 250 ms until the deadline.
            if (get(front("public http", "/" + nodeName(k) + "/index.html")).httpStatus == 200)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    }
    std::size_t holderOf(int k) const
    {
        const auto held = m_tier->holders(nodeName(k));
        // Exactly one holder is required; zero or several throw, which fails the calling test.
        if (held.size() != 1)
            throw std::runtime_error(nodeName(k) + " is held by " + std::to_string(held.size()) + " relays");
        return held.front();
    }

    // Requests nodes through the front over and over on a thread of its own, and counts the
    // answers that were not the node's file.
    class Poller {
    public:
        Poller(const RelayTierTest& test, std::vector<int> nodes)
            : m_thread([this, &test, nodes] {
                  while (!m_stop) {
                      for (int k : nodes) {
                          std::string fault = test.fault(k);
                          // The lock is taken only after the slow request, so counting never waits
                          // on the network.
                          std::lock_guard lock(m_mutex);
                          ++m_requests;
                          if (!fault.empty())
                              m_failures.push_back(std::move(fault));
                      }
                  }
              })
        {
        }
        ~Poller() { finish(); }
        void finish()
        {
            // Safe to call twice: the second join is skipped once the thread has been joined.
            m_stop = true;
            if (m_thread.joinable())
                m_thread.join();
        }
        // Read without the lock, so the count is exact only after finish has joined the thread.
        int requests() const { return m_requests; }
        const std::vector<std::string>& failures() const { return m_failures; }

    private:
        std::atomic<bool> m_stop{false};
        std::mutex m_mutex;
        int m_requests = 0;
        std::vector<std::string> m_failures;
        // Declared last so the other members are initialized before the thread, which uses them at
        // once, is started.
        std::thread m_thread;
    };

    TempDir m_dir;
    std::unique_ptr<Tier> m_tier;
    std::vector<std::unique_ptr<ServerProcess>> m_nodes;
};

// An answer as a proxy may pass it on: the status without the protocol version (HAProxy
// answers HTTP/1.1 whatever the server said), header names in lower case (they are
// case-insensitive, and HAProxy writes them so), without the Date line (it changes between
// two requests) and the hop-by-hop Connection and Keep-Alive lines.
std::string comparable(const std::string& answer)
{
    // Without a header block the answer is compared as it stands.
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return answer;
    std::istringstream lines(answer.substr(0, headEnd));
    std::string line;
    std::getline(lines, line);
    // Drops the protocol word but keeps the rest of the status line, including its trailing
    // carriage return. "HTTP/1.0 404 Not Found\r" becomes "404 Not Found\r".
    std::string out = line.substr(line.find(' ') + 1) + "\n";
    std::vector<std::string> fields;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "date" || name == "connection" || name == "keep-alive")
            continue;
        // Only the name is lowered; the colon and value are kept as sent. Example: "Content-Type:
        // text/plain" becomes "content-type: text/plain".
        fields.push_back(name + line.substr(colon));
    }
    for (const std::string& field : fields)
        out += field + "\n";
    // Header order is kept, and the body follows a blank line unchanged.
    return out + "\n" + answer.substr(headEnd + 4);
}

TEST_F(RelayTierTest, EveryNodeAnswersThroughTheFrontAsDirectlyAndOnlyItsRelayServesIt)
{
    for (int k = 1; k <= kNodes; ++k) {
        SCOPED_TRACE(nodeName(k));
        const std::string node = "/" + nodeName(k);
        // m_nodes[k - 1] is node k, since SetUp created them in order 1 to kNodes.
        const std::string local = "http://127.0.0.1:" + std::to_string(m_nodes[k - 1]->port());
        struct Case {
            std::string path;
            std::vector<std::string> extra;
            const char* status;
        };
        // The status prefixes are checked against the direct answer only. The front must then give
        // an answer identical to it after comparable.
        const Case cases[] = {
            {node + "/MyStorage/folder/hello.txt", {}, "200 "},
            {node + "/MyStorage/folder/hello.txt", {"-r", "2-6"}, "206 "},
            {node + "/MyStorage/folder/", {"-X", "PROPFIND", "-H", "Depth: 1"}, "207 "},
            {node + "/do?action=vn.file.getList&path=" + node + "/MyStorage/folder/", {}, "200 "},
            {node + "/MyStorage/folder/none.txt", {}, "404 "},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            std::vector<std::string> extra = c.extra;
            // "-i" is put first so the headers are part of the body compared.
            extra.insert(extra.begin(), "-i");
            const std::string direct = comparable(get(local + c.path, extra).body);
            EXPECT_TRUE(direct.starts_with(c.status)) << direct;
            EXPECT_EQ(comparable(get(front("private https", c.path), extra).body), direct);
        }
        // The public site is served on the relays' port 80 only: the same page through both fronts.
        const std::string overTls = comparable(get(front("public https", node + "/index.html"), {"-i"}).body);
        EXPECT_TRUE(overTls.starts_with("200 ")) << overTls;
        EXPECT_TRUE(overTls.ends_with("\n\npublic site of " + nodeName(k))) << overTls;
        EXPECT_EQ(comparable(get(front("public http", node + "/index.html"), {"-i"}).body), overTls);
    }
    // Each node is logged in at exactly one relay, and every request for it was served there.
    std::set<std::size_t> used;
    for (int k = 1; k <= kNodes; ++k) {
        SCOPED_TRACE(nodeName(k));
        const std::size_t holder = holderOf(k);
        used.insert(holder);
        const std::vector<int> counts = m_tier->requestsLogged(nodeName(k));
        for (std::size_t r = 0; r < counts.size(); ++r) {
            if (r == holder) {
                // At least five, one for each case sent to the private front for this node. The
                // public requests and SetUp's probes may add more.
                EXPECT_GE(counts[r], 5) << "relay" << r + 1;
            } else {
                EXPECT_EQ(counts[r], 0) << "relay" << r + 1 << " served a node it does not hold";
            }
        }
    }
    // At least two distinct holders shows the nodes were spread across relays rather than all sent
    // to one.
    EXPECT_GE(used.size(), 2U) << "the hash put all six nodes on one relay";
}

TEST_F(RelayTierTest, AKilledRelaysNodesComeBackElsewhereAndReturnWhenItDoesWhileTheOthersNeverFail)
{
    // Taking node1's holder guarantees at least one moving node.
    const std::size_t victim = holderOf(1);
    std::vector<int> moving;
    std::vector<int> staying;
    std::map<int, std::size_t> before;
    for (int k = 1; k <= kNodes; ++k) {
        before[k] = holderOf(k);
        (before[k] == victim ? moving : staying).push_back(k);
    }
    // With no staying nodes there would be nothing for the poller to check against.
    ASSERT_FALSE(staying.empty()) << "all nodes on one relay";

    auto poller = std::make_unique<Poller>(*this, staying);
    // Gives the poller time to be mid-request when the relay dies.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(m_tier->relays()[victim].pid, SIGKILL);
    const auto killed = Clock::now();
    // All moving nodes share one 90 s budget from the kill, because each call gets only the time
    // that remains.
    for (int k : moving)
        EXPECT_TRUE(answersWithin(k, std::chrono::seconds(90) - (Clock::now() - killed)))
            << nodeName(k) << " not back within 90 s";
    const auto back = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - killed).count();
    for (int k : moving)
        EXPECT_TRUE(answers(k)) << nodeName(k);
    // Only the lost relay's nodes moved, and every node is logged in at exactly one live relay.
    for (int k = 1; k <= kNodes; ++k) {
        SCOPED_TRACE(nodeName(k));
        // The victim is excluded: killed by SIGKILL, its log still shows the logins it held.
        const auto held = m_tier->holders(nodeName(k), {victim});
        ASSERT_EQ(held.size(), 1U);
        if (before[k] != victim) {
            EXPECT_EQ(held.front(), before[k]);
        }
    }
    std::cerr << "[ moved ] " << moving.size() << " nodes answered again " << back << " s after their relay was killed\n";

    // The relay comes back: the hash gives it its names again, and the ring check sends their
    // nodes back to it, so that their requests find them there.
    m_tier->restart(victim);
    const auto restarted = Clock::now();
    bool returned = false;
    // Polled each second for up to 90 s. With a 2 s ring check, the nodes should move back well
    // within that.
    while (!returned && Clock::now() - restarted < std::chrono::seconds(90)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        returned = true;
        for (int k : moving) {
            const auto held = m_tier->holders(nodeName(k));
            returned = returned && held.size() == 1 && held.front() == victim;
        }
    }
    EXPECT_TRUE(returned) << "the nodes did not return to the restarted relay within 90 s";
    for (int k : moving)
        EXPECT_TRUE(answersWithin(k, std::chrono::seconds(30))) << nodeName(k) << " does not answer on its relay";
    poller->finish();
    // More than 20 requests shows the poller kept running throughout the kill, the move and the
    // return.
    EXPECT_GT(poller->requests(), 20);
    EXPECT_TRUE(poller->failures().empty()) << poller->failures().size()
                                            << " failed requests for nodes that did not move, first "
                                            << poller->failures().front();
    for (int k = 1; k <= kNodes; ++k)
        EXPECT_EQ(m_tier->holders(nodeName(k)).size(), 1U) << nodeName(k);
}

TEST_F(RelayTierTest, ADrainedRelaysNodesMoveWithoutFailingNewRequestsAndOpenAnswersFinish)
{
    // Moving always contains node1, the owner of the download below.
    const std::size_t victim = holderOf(1);
    std::vector<int> moving;
    std::vector<int> staying;
    for (int k = 1; k <= kNodes; ++k)
        (holderOf(k) == victim ? moving : staying).push_back(k);
    // A download that is under way when the relay is told to stop: slow enough to last into
    // the drain proper.
    const std::string big(12 * 1024 * 1024, 'd');
    writeFile(m_dir.path() + "/node1/RootDir/MyStorage/big.bin", big);
    CurlResult inFlight;
    std::thread download([&] {
        inFlight = get(front("private https", "/node1/MyStorage/big.bin"), {"--limit-rate", "2M"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    ::kill(m_tier->relays()[victim].pid, SIGTERM);
    const auto asked = Clock::now();
    // Polls every node, moving ones included, so a new request for a draining relay's node must
    // not fail either.
    Poller all(*this, [] {
        std::vector<int> every;
        for (int k = 1; k <= kNodes; ++k)
            every.push_back(k);
        return every;
    }());
    // Until every moved node is logged in elsewhere and has answered there.
    const auto deadline = asked + std::chrono::seconds(90);
    bool moved = false;
    while (!moved && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        moved = true;
        for (int k : moving) {
            // The victim is excluded so only logins at the other relays count as moved.
            const auto held = m_tier->holders(nodeName(k), {victim});
            moved = moved && held.size() == 1;
        }
    }
    EXPECT_TRUE(moved) << "the drained relay's nodes did not log in elsewhere within 90 s";
    for (int k : moving)
        EXPECT_TRUE(answers(k)) << nodeName(k);
    all.finish();
    // Joined after the poller, so the download had the whole drain to finish.
    download.join();
    EXPECT_EQ(inFlight.httpStatus, 200);
    // The whole 12 MiB body must arrive, not a prefix cut off when the relay stopped.
    EXPECT_TRUE(inFlight.body == big) << "the download under way was cut at " << inFlight.body.size() << " bytes";
    EXPECT_GT(all.requests(), 6);
    EXPECT_TRUE(all.failures().empty()) << all.failures().size() << " requests failed, first "
                                        << all.failures().front();
    const std::string victimLog = readFile(m_tier->relays()[victim].log);
    // The stop line shows the relay ended by itself after draining.
    EXPECT_NE(victimLog.find("velmora-relay stopped"), std::string::npos) << victimLog;
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - asked).count();
    std::cerr << "[ moved ] " << moving.size() << " nodes of the drained relay, " << all.requests()
              << " requests in " << took << " s\n";
}

}  // namespace
}  // namespace velmora::testing
