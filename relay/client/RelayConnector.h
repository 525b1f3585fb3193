#pragma once

#include "relay/client/TlsConnection.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::relay {

// Opens the node's link up to the point where frames flow: the TLS connection, then the
// HTTP/1.1 Upgrade request that names the node, so that a load balancer in front of several
// relays can route by node name before the tunnel starts, and the relay's 101 answer.
class RelayConnector {
public:
    struct Endpoint {
        std::string host;
        std::uint16_t port = 0;
    };
    struct Settings {
        std::string broker;  // "host:port", "[v6]:port"
        std::string nodeName;
        std::string caFile;
        bool noDelay = true;
        bool keepAlive = true;
        std::chrono::milliseconds timeout{10000};
    };

    // The broker address split into host and port; empty when it is malformed (no port, a
    // port outside 1..65535, no host, spaces or a path).
    static std::optional<Endpoint> parseBroker(const std::string& broker);

    // The relay error code an answer other than 101 to the opening request stands for.
    static int codeForRefusal(int status, const std::string& body);

    // Connects and upgrades. 0 on success, with the bytes that followed the 101 answer (the
    // first frames) in leftover; else the relay error code, with detail for the log.
    [[nodiscard]] static int open(const Settings& settings, TlsConnection& connection, std::string& leftover,
                                  std::string& detail);
};

}  // namespace velmora::relay
