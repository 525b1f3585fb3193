/*
 * Tests parseRelayConfig on sectioned "key = value" text with a [relay] section and [public N]
 * listener sections. It checks that relative paths resolve against the folder passed as the third
 * argument and that omitted settings take defaults. It also checks that each rejected file gives
 * an error starting with the file name, plus the line number when one line is at fault.
 */
#include "relay/server/RelayConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::relay {
namespace {

// Mixes absolute and relative paths, a trailing slash on public_address, an M size suffix and a
// bracketed IPv6 listen address. The section is written "[Public 80]" with a capital P, and the
// test accepts it as the second listener. Only the 8080 section has a certificate and key.
const std::string kGood = R"(# relay
[relay]
node_listen = 0.0.0.0:7443
node_certificate = relay.crt
node_private_key = /etc/relay.key
accounts = accounts
public_address = https://relay.example:8443/
max_nodes = 50
node_memory_budget = 32M

[public 8080]
listen = [::]:8443
certificate = web.crt
private_key = web.key

[Public 80]
listen = 127.0.0.1:8080
)";

TEST(RelayConfigTest, ReadsEverySettingAndResolvesPathsAgainstTheFilesFolder)
{
    // "/etc/relay.key" is already absolute and is kept as written. "relay.crt" and "accounts" are
    // joined onto "/etc/velmora-relay".
    const RelayConfigParse parse = parseRelayConfig(kGood, "relay.conf", "/etc/velmora-relay");
    ASSERT_TRUE(parse.config) << parse.error;
    const RelayConfig& config = *parse.config;
    EXPECT_EQ(config.nodeListen.host, "0.0.0.0");
    EXPECT_EQ(config.nodeListen.port, 7443);
    EXPECT_EQ(config.nodeCertificate, "/etc/velmora-relay/relay.crt");
    EXPECT_EQ(config.nodePrivateKey, "/etc/relay.key");
    EXPECT_EQ(config.accountsFile, "/etc/velmora-relay/accounts");
    // The trailing slash of the configured address is dropped.
    EXPECT_EQ(config.publicAddress, "https://relay.example:8443");
    EXPECT_EQ(config.maxNodes, 50U);
    // The text sets no stream limit, so 256 is the default.
    EXPECT_EQ(config.maxStreamsPerNode, 256U);
    // The M suffix counts in powers of 1024, so 32M is 33554432 bytes.
    EXPECT_EQ(config.nodeMemoryBudget, 32ULL * 1024 * 1024);
    ASSERT_EQ(config.publicListeners.size(), 2U);
    EXPECT_EQ(config.publicListeners[0].logicalPort, 8080);
    EXPECT_EQ(config.publicListeners[0].address.host, "::");
    EXPECT_TRUE(config.publicListeners[0].tls());
    EXPECT_EQ(config.publicListeners[1].logicalPort, 80);
    EXPECT_EQ(config.publicListeners[1].address.port, 8080);
    EXPECT_FALSE(config.publicListeners[1].tls());
}

TEST(RelayConfigTest, APlainNodeListenerBehindAProxyNeedsNoCertificate)
{
    // With node_tls = no, [relay] may leave out node_certificate and node_private_key.
    const RelayConfigParse parse = parseRelayConfig("[relay]\nnode_listen = 127.0.0.1:7001\nnode_tls = no\n"
                                                    "accounts = a\ndrain_notice_seconds = 3\noffline_wait_seconds = 45\n"
                                                    "[public 8080]\nlisten = 127.0.0.1:8001\n",
                                                    "r.conf", "/t");
    ASSERT_TRUE(parse.config) << parse.error;
    EXPECT_FALSE(parse.config->nodeTls);
    EXPECT_EQ(parse.config->drainNoticeSeconds, 3);
    EXPECT_EQ(parse.config->offlineWaitSeconds, 45);
}

TEST(RelayConfigTest, ErrorsNameTheLineAndTheProblem)
{
    const std::string head = "[relay]\nnode_listen = 127.0.0.1:1\nnode_certificate = c\nnode_private_key = k\naccounts = a\n";
    const std::string listener = "[public 8080]\nlisten = 127.0.0.1:2\n";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Whole-file checks made after reading, such as a missing listener or missing node
    // certificate, name only the file. [public 443] is refused as a section while 8080 and 80 are
    // accepted.
    const std::vector<Case> cases = {
        {"key outside a section", "node_listen = 1.2.3.4:5\n", "r.conf:1: \"node_listen\" outside a section"},
        {"line without =", head + "max_nodes 5\n" + listener, "r.conf:6: expected \"key = value\" or a [section]"},
        {"unknown key", head + "max_node = 5\n" + listener, "r.conf:6: unknown key \"max_node\" in [relay]"},
        {"unknown section", "[public 443]\n", "r.conf:1: unknown section [public 443]"},
        {"unclosed section", "[relay\n", "r.conf:1: section header without \"]\""},
        {"bad number", head + "max_nodes = lots\n" + listener, "r.conf:6: max_nodes must be a number from 1"},
        {"budget below one window", head + "node_memory_budget = 1K\n" + listener, "r.conf:6: node_memory_budget must be"},
        {"host name instead of address", "[relay]\nnode_listen = relay.example:7443\n",
         "r.conf:2: node_listen must be ADDRESS:PORT"},
        {"port out of range", "[relay]\nnode_listen = 1.2.3.4:70000\n", "r.conf:2: node_listen must be"},
        {"doubled public section", head + listener + listener, "r.conf:8: [public 8080] appears twice"},
        {"certificate without key", head + listener + "certificate = w.crt\n",
         "r.conf:6: [public 8080] needs both certificate and private_key"},
        {"public section without listen", head + "[public 80]\n", "r.conf:6: [public 80] needs listen"},
        {"no public listener", head, "r.conf: no [public 8080] or [public 80] section"},
        {"no node certificate", "[relay]\nnode_listen = 127.0.0.1:1\naccounts = a\n" + listener,
         "r.conf: [relay] needs node_certificate and node_private_key"},
        {"plain node listener with a certificate", head + "node_tls = no\n" + listener,
         "r.conf: [relay] node_tls = no takes no node_certificate"},
        {"node_tls neither yes nor no", head + "node_tls = off\n" + listener, "r.conf:6: node_tls must be yes or no"},
        {"bad public address", head + "public_address = relay.example\n" + listener,
         "r.conf:6: public_address must start with http:// or https://"},
    };
    for (const Case& c : cases) {
        // No folder is given because none of these errors depend on resolving a path.
        const RelayConfigParse parse = parseRelayConfig(c.text, "r.conf", "");
        EXPECT_FALSE(parse.config) << c.name;
        // A prefix match lets a case give only the start of a message, such as "node_memory_budget
        // must be", without the allowed range that follows.
        EXPECT_TRUE(parse.error.starts_with(c.error)) << c.name << ": " << parse.error;
    }
}

}  // namespace
}  // namespace velmora::relay
