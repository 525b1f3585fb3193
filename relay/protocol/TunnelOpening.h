#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::relay {

// The link opens as one HTTP/1.1 request, so that a load balancer that reads HTTP can route
// on the node name before the tunnel starts:
//   GET /<node>/ HTTP/1.1, Host, Upgrade: velmora-tunnel/1, Connection: Upgrade
// answered "101 Switching Protocols" (or an error status with a short body, then close).
// Frames follow the blank line at once, in both directions.
inline constexpr std::string_view kTunnelProtocol = "velmora-tunnel/1";
inline constexpr std::size_t kMaxOpeningBytes = 8 * 1024;

[[nodiscard]] std::string tunnelOpeningRequest(std::string_view node, std::string_view host);
[[nodiscard]] std::string tunnelAcceptedResponse();
// An error answer: "HTTP/1.1 <status> <reason>", a text body naming the reason, close.
[[nodiscard]] std::string tunnelRefusedResponse(int status, std::string_view detail);

// A node name may travel in a path segment and a header without escaping: 1 to 64 bytes of
// letters, digits, '-', '_' and '.'.
[[nodiscard]] bool isValidNodeName(std::string_view node);

struct OpeningParse {
    enum class Status { NeedMore, Malformed, Complete };
    Status status = Status::NeedMore;
    // Complete: the bytes of the head, blank line included; frames start after them.
    std::size_t length = 0;
    // Request: the node name of the path. Response: the status code.
    std::string node;
    int statusCode = 0;
    // Request: the address a proxy in front added last to X-Forwarded-For (empty without
    // one). Only a relay that listens behind such a proxy may believe it.
    std::string forwardedFor;
    const char* fault = "";
};

// The relay's side: the node's opening request. Malformed when the request line is not
// "GET /<node>/ HTTP/1.1", the node name is not valid, the Upgrade header does not name
// this protocol, or no blank line comes within kMaxOpeningBytes.
[[nodiscard]] OpeningParse parseTunnelOpeningRequest(std::string_view bytes);
// The node's side: the relay's answer. Complete with its status code (101 or an error).
[[nodiscard]] OpeningParse parseTunnelOpeningResponse(std::string_view bytes);

}  // namespace velmora::relay
