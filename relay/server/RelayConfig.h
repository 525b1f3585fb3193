#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::relay {

struct ListenAddress {
    std::string host;  // numeric IPv4 or IPv6 address
    std::uint16_t port = 0;  // 0 = any free port (the ready line says which)
};

// One real listener for a logical port: plain HTTP without a certificate, HTTPS with one.
struct PublicListenerConfig {
    std::uint16_t logicalPort = 0;  // 80 or 8080
    ListenAddress address;
    std::string certificate;
    std::string privateKey;
    bool tls() const { return !certificate.empty(); }
};

// The relay's configuration file, INI style:
//   [relay]        node_listen, node_tls, node_certificate, node_private_key, accounts,
//                  public_address, max_nodes, max_streams_per_node, node_memory_budget,
//                  drain_seconds, drain_notice_seconds, offline_wait_seconds, ring_check,
//                  ring_check_seconds
//   [public 8080]  listen, certificate, private_key    (and the same for [public 80])
// Paths are relative to the file's folder. "#" or ";" starts a comment line.
struct RelayConfig {
    ListenAddress nodeListen;
    // Off only behind a proxy that ends the nodes' TLS itself (several relays behind one
    // name): the node listener then speaks the opening request and frames in the clear.
    bool nodeTls = true;
    std::string nodeCertificate;
    std::string nodePrivateKey;
    std::string accountsFile;
    // Where browsers reach the 8080 listener, "https://relay.example:8443"; the node's
    // address is this, "/", its name and "/". Empty: taken from the 8080 listener.
    std::string publicAddress;
    std::vector<PublicListenerConfig> publicListeners;
    std::size_t maxNodes = 1000;
    std::size_t maxStreamsPerNode = 256;
    std::uint64_t nodeMemoryBudget = 64ULL * 1024 * 1024;
    int drainSeconds = 10;
    // After SIGTERM, how long the relay keeps serving as before while its health page
    // already answers 503, so that a load balancer stops sending it new work before its
    // nodes are told to go.
    int drainNoticeSeconds = 0;
    // How long a request for a node that has an account here but is not logged in waits for
    // the node's login before it is answered 503: a node moving from another relay is
    // reachable again without its clients seeing an error.
    int offlineWaitSeconds = 0;
    // Behind a load balancer: its plain HTTP front, which the relay asks now and then where
    // the requests of each node it holds go (port 0: no check), and how often.
    ListenAddress ringCheck;
    int ringCheckSeconds = 30;
};

struct RelayConfigParse {
    std::optional<RelayConfig> config;
    std::string error;  // "FILE:LINE: what is wrong" (no line for a missing setting)
};

// baseFolder resolves relative paths; fileName only names the file in errors.
[[nodiscard]] RelayConfigParse parseRelayConfig(std::string_view text, std::string_view fileName,
                                                std::string_view baseFolder);
[[nodiscard]] RelayConfigParse loadRelayConfig(const std::string& path);

// "host:port" or "[v6]:port".
[[nodiscard]] std::optional<ListenAddress> parseListenAddress(std::string_view text);

}  // namespace velmora::relay
