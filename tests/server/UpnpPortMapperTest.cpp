// The router port mapper: its pure rules as units, and its calls against a real UPnP gateway
// (miniupnpd) in network namespaces of the test's own, where the mapper runs in a child
// process that has entered the LAN host's namespace.
#include "server/UpnpPortMapper.h"

#include "core/AppLog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Draws 0 through 32767 all land in 1024 to 4095, and hit 3072 distinct ports, which is 4095 −
// 1024 + 1, so every port in the range has a draw and drawFor below always ends.
TEST(UpnpPortMapperTest, EveryDrawGivesAnExternalPortFrom1024To4095AndEveryPortCanBeDrawn)
{
    std::set<int> ports;
    for (int r = 0; r <= 32767; ++r) {
        const int port = UpnpPortMapper::externalPortFor(r);
        ASSERT_GE(port, 1024) << r;
        ASSERT_LE(port, 4095) << r;
        ports.insert(port);
    }
    EXPECT_EQ(ports.size(), 3072u);
}

TEST(UpnpPortMapperTest, TheExternalPortIsTheNumberAfterTheFirstColon)
{
    const struct {
        const char* serverAddress;
        int port;
    } cases[] = {
        {"100.128.77.1:2345", 2345},
        {"100.128.77.1:2345:99", 2345},
        {"100.128.77.1:12ab", 12},
        {"100.128.77.1:abc", 0},
        {"100.128.77.1:", 0},
        {"100.128.77.1", 0},
    };
    // Only the digits right after the first colon count: "12ab" stops at 12, anything after a
    // second colon is ignored, and no digits or no colon give 0.
    for (const auto& c : cases)
        EXPECT_EQ(UpnpPortMapper::portOfServerAddress(c.serverAddress), c.port) << c.serverAddress;
}

// An empty string comes back for a probe that is not an IPv4 address, or when the source found is
// the probe itself.
TEST(UpnpPortMapperTest, TheLocalAddressIsTheSourceTowardsTheProbeButNeverTheProbeItself)
{
    const struct {
        const char* probe;
        const char* local;
    } cases[] = {
        {"127.0.0.2", "127.0.0.1"},  // loopback answers from 127.0.0.1
        {"127.0.0.1", ""},           // the probe address itself came back
        {"not an address", ""},
    };
    for (const auto& c : cases) {
        UpnpPortMapper::Settings settings;
        settings.probeAddress = c.probe;
        UpnpPortMapper mapper(settings);
        EXPECT_EQ(mapper.findLocalAddress(), c.local) << c.probe;
    }
}

// A child process inside a network namespace, running one function there; what the function
// returns comes back through a pipe. The child may first report readiness with one byte.
class NamespaceChild {
public:
    // The body runs in the forked child after it joins the namespace, and gets the pipe's write
    // end as ready. Its readiness byte and its result share that pipe, so waitReady must take the
    // byte before result(), or the byte leads the result. When pipe2 fails nothing is forked, and
    // result() gives "".
    NamespaceChild(const std::string& ns, const std::function<std::string(int ready)>& body)
    {
        int ends[2];
        // Close-on-exec keeps programs started from the body from inheriting the write end and
        // holding the pipe open after the child ends, which would keep result() waiting.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ends[0]);
            // Named namespaces made with ip netns are files under /run/netns; if the file cannot
            // be opened or joined, the child reports "setns failed".
            const int nsDescriptor = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            std::string result = "setns failed";
            if (nsDescriptor >= 0 && ::setns(nsDescriptor, CLONE_NEWNET) == 0)
                result = body(ends[1]);
            (void)!::write(ends[1], result.data(), result.size());
            ::_exit(0);
        }
        ::close(ends[1]);
        // The parent closed its write end, so reads reach end of file once the child exits.
        m_output = ends[0];
    }
    // Reaps the child even when a failed assertion left the test before it asked for the result.
    ~NamespaceChild() { result(); }
    NamespaceChild(const NamespaceChild&) = delete;
    NamespaceChild& operator=(const NamespaceChild&) = delete;

    // Waits for the readiness byte; false when the child ended without it.
    bool waitReady()
    {
        char byte;
        return ::read(m_output, &byte, 1) == 1;
    }
    // Everything the child wrote after its readiness byte, once it has ended.
    std::string result()
    {
        if (m_output >= 0) {
            char buffer[512];
            ssize_t count;
            // Reads until end of file, so the call blocks until the child has exited; later calls
            // return the stored m_result.
            while ((count = ::read(m_output, buffer, sizeof buffer)) > 0)
                m_result.append(buffer, static_cast<std::size_t>(count));
            ::close(m_output);
            m_output = -1;
        }
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        return m_result;
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_result;
};

std::string inNamespace(const std::string& ns, const std::function<std::string()>& body)
{
    // Blocks until the child ends; whatever the body changes in process state stays in the child,
    // and only its returned string crosses back.
    return NamespaceChild(ns, [&](int) { return body(); }).result();
}

// Standard output of a shell command.
std::string commandOutput(const std::string& command)
{
    std::string output;
    // 2>&1 folds error output into the text, so the assertions that print it show failures as
    // well.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return output;
    char buffer[512];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    ::pclose(pipe);
    return output;
}

// Listens on port in the current namespace, sends a greeting to the first client and says
// whether one came within a few seconds.
std::string serveOneClient(int ready, std::uint16_t port)
{
    // The address is zeroed, so it listens on every local address. SO_REUSEADDR lets port 8080 be
    // bound again right after an earlier listener closed.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0)
        return "cannot listen";
    (void)!::write(ready, "R", 1);
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 5000) != 1)
        return "no client";
    const int client = ::accept(listener, nullptr, nullptr);
    (void)!::send(client, "hello from the node", 19, MSG_NOSIGNAL);
    ::close(client);
    ::close(listener);
    return "served";
}

// What a client reads from address:port before the connection ends, or "refused"/"no answer".
std::string readFrom(const std::string& host, int port)
{
    // Non-blocking, so both the connect and the reads are bounded by the poll timeouts.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd waiting{descriptor, POLLOUT, 0};
    // No outcome within 3 seconds gives "no answer"; a reset, as when no mapping exists, sets
    // SO_ERROR and gives "refused".
    if (::poll(&waiting, 1, 3000) != 1)
        return "no answer";
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0)
        return "refused";
    std::string text;
    char buffer[64];
    waiting.events = POLLIN;
    // Reads until the peer closes or stays silent for 3 seconds.
    while (::poll(&waiting, 1, 3000) == 1) {
        const ssize_t count = ::recv(descriptor, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    return text;
}

// The first draw that gives port.
int drawFor(int port)
{
    int r = 0;
    while (UpnpPortMapper::externalPortFor(r) != port)
        ++r;
    return r;
}

// The first router test checks that the mapper finds kLanHost as its local address in the node
// namespace; kPublicAddress is the router's external address by default.
constexpr const char* kLanHost = "192.168.77.10";
constexpr const char* kPublicAddress = "100.128.77.1";

// A router, its LAN host and a peer on its WAN side, each in a network namespace of this
// test's own; torn down whatever the test did.
class IgdTestbed : public ::testing::Test {
protected:
    void startRouter(const std::string& externalAddress = kPublicAddress)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the router tests need root to make network namespaces";
        for (const char* tool : {"/usr/sbin/miniupnpd", "/usr/sbin/nft", "/usr/bin/upnpc"})
            if (::access(tool, X_OK) != 0)
                GTEST_SKIP() << tool << " is missing (Debian packages miniupnpd-nftables, nftables, miniupnpc)";
        // The pid keeps the namespace names of test programs running at once apart.
        m_prefix = "vdu" + std::to_string(::getpid());
        m_script = std::string(VELMORA_SOURCE_DIR) + "/tests/support/igd-testbed.sh";
        // The echo puts the script's exit status into the text, where it is searched for below.
        const std::string output =
            commandOutput("bash " + m_script + " up " + m_prefix + " " + m_folder.file("igd") + " " + externalAddress
                          + "; echo \"exit $?\"");
        // The script exits with 77 when it cannot make namespaces, which is a skip, not a failure.
        if (output.find("exit 77") != std::string::npos)
            GTEST_SKIP() << "network namespaces cannot be made here";
        // m_up is set before the assertion, so TearDown runs "down" even after a failed "up".
        m_up = true;
        ASSERT_NE(output.find("exit 0"), std::string::npos) << output;
    }
    void TearDown() override
    {
        if (m_up)
            commandOutput("bash " + m_script + " down " + m_prefix + " " + m_folder.file("igd"));
    }

    std::string node() const { return m_prefix + "n"; }
    std::string wan() const { return m_prefix + "w"; }
    // The router's mapping table as the LAN host lists it.
    std::string mappings() const { return commandOutput("ip netns exec " + node() + " upnpc -l"); }

    // Draws from random where the test chooses the ports.
    static UpnpPortMapper::Settings quick(std::function<int()> random = {})
    {
        // Only the random source changes; every other setting keeps its default.
        UpnpPortMapper::Settings settings;
        settings.random = std::move(random);
        return settings;
    }

    TempDir m_folder;
    std::string m_prefix;
    std::string m_script;
    bool m_up = false;
};

TEST_F(IgdTestbed, AMappedPortLeadsFromTheWanSideToTheLanHostUntilItIsRemoved)
{
    startRouter();
    // GTEST_SKIP and ASSERT inside startRouter only leave startRouter, so the test has to check
    // and return itself.
    if (IsSkipped() || HasFatalFailure())
        return;

    EXPECT_EQ(inNamespace(node(), [] { return UpnpPortMapper(quick()).findLocalAddress(); }), kLanHost);
    const std::string serverAddress =
        inNamespace(node(), [] { return UpnpPortMapper(quick()).addPortMapping(kLanHost); });
    // rfind with position 0 matches only at the start, so this is a starts-with check.
    ASSERT_EQ(serverAddress.rfind(std::string(kPublicAddress) + ":", 0), 0u) << serverAddress;
    const int port = UpnpPortMapper::portOfServerAddress(serverAddress);
    EXPECT_GE(port, 1024);
    EXPECT_LE(port, 4095);
    // upnpc -l shows the external port leading to the LAN host's port 8080 with the mapper's
    // description.
    EXPECT_NE(mappings().find(std::to_string(port) + "->" + kLanHost + ":8080  'VelmoraDesk'"),
              std::string::npos)
        << mappings();

    {
        // The block's end runs the listener's destructor, which reaps the child before the mapping
        // is removed.
        NamespaceChild listener(node(), [](int ready) { return serveOneClient(ready, 8080); });
        // The WAN peer connects only once the listener is ready.
        ASSERT_TRUE(listener.waitReady());
        EXPECT_EQ(inNamespace(wan(), [&] { return readFrom(kPublicAddress, port); }), "hello from the node");
        EXPECT_EQ(listener.result(), "served");
    }

    inNamespace(node(), [&] {
        // Removal takes the same server address string that addPortMapping returned.
        UpnpPortMapper(quick()).removePortMapping(serverAddress);
        return std::string();
    });
    EXPECT_EQ(mappings().find("'VelmoraDesk'"), std::string::npos) << mappings();
    EXPECT_EQ(inNamespace(wan(), [&] { return readFrom(kPublicAddress, port); }), "refused");
}

TEST_F(IgdTestbed, APortTakenByAnotherHostIsPassedOverTwentyRefusalsGiveUpAndItsMappingIsKeptAtStop)
{
    startRouter();
    if (IsSkipped() || HasFatalFailure())
        return;
    // Another LAN host holds external port 2000.
    commandOutput("ip netns exec " + node() + " upnpc -e other -a 192.168.77.11 8080 2000 TCP");
    ASSERT_NE(mappings().find("TCP  2000->192.168.77.11:8080"), std::string::npos) << mappings();

    const std::string second = inNamespace(node(), [] {
        // The first draw gives 2000, which the router refuses, and the second gives 2001; at()
        // throws if a third draw is asked for.
        std::vector<int> draws{drawFor(2000), drawFor(2001)};
        std::size_t next = 0;
        return UpnpPortMapper(quick([&] { return draws.at(next++); })).addPortMapping(kLanHost);
    });
    EXPECT_EQ(second, std::string(kPublicAddress) + ":2001");

    const std::string givenUp = inNamespace(node(), [] {
        int draws = 0;
        // Every draw gives 2000, so every attempt is refused, and the counter records how many
        // draws were made before giving up.
        const std::string result = UpnpPortMapper(quick([&] {
                                                      ++draws;
                                                      return drawFor(2000);
                                                  })).addPortMapping(kLanHost);
        return result + "|" + std::to_string(draws);
    });
    // An empty result with 20 draws.
    EXPECT_EQ(givenUp, "|20");

    // Stopping removes our own mapping but never the other host's on a port it took over.
    inNamespace(node(), [] {
        UpnpPortMapper mapper(quick());
        // Asks to remove 2000, although the other host holds it.
        mapper.removePortMapping(std::string(kPublicAddress) + ":2000");
        mapper.removePortMapping(std::string(kPublicAddress) + ":2001");
        return std::string();
    });
    EXPECT_NE(mappings().find("TCP  2000->192.168.77.11:8080"), std::string::npos) << mappings();
    EXPECT_EQ(mappings().find("2001->"), std::string::npos) << mappings();
}

TEST_F(IgdTestbed, ARouterWithoutAPublicAddressGivesNothingAndMapsNothing)
{
    // A private address stands as the router's external address.
    startRouter("192.168.99.1");
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string logFile = m_folder.file("app.log");
    const std::string result = inNamespace(node(), [&] {
        // The log is opened inside the child, since logger state set there stays in the child's
        // process.
        AppLog::instance().open(logFile);
        AppLog::instance().setMask(kLogNormal);
        return UpnpPortMapper(quick()).addPortMapping(kLanHost);
    });
    EXPECT_EQ(result, "");
    EXPECT_EQ(mappings().find("'VelmoraDesk'"), std::string::npos) << mappings();
    EXPECT_NE(readFile(logFile).find("UPnP - the router reports no external address"), std::string::npos);
}

TEST_F(IgdTestbed, WithoutAGatewayUpnpIsNotUsableAndWithoutARouteThereIsNoLocalAddress)
{
    startRouter();
    if (IsSkipped() || HasFatalFailure())
        return;
    // The WAN peer's namespace has no router in reach and no default route.
    const std::string logFile = m_folder.file("app.log");
    // Run from the WAN namespace, where no gateway answers.
    const std::string result = inNamespace(wan(), [&] {
        AppLog::instance().open(logFile);
        AppLog::instance().setMask(kLogNormal);
        UpnpPortMapper mapper(quick());
        return mapper.findLocalAddress() + "|" + mapper.addPortMapping("100.128.77.2");
    });
    // An empty local address and an empty mapping, joined by "|".
    EXPECT_EQ(result, "|");
    EXPECT_NE(readFile(logFile).find("UPnP is not usable. Please review environment."), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
