#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::relay {

// The relay's own answer for a request it cannot route: a complete HTTP/1.1 response with a
// small HTML page, "Connection: close". Statuses: 400, 404, 408, 431, 502, 503.
[[nodiscard]] std::string relayErrorPage(int status, std::string_view detail);
// The answer to a health check: 200 while the relay takes new nodes and requests, 503 once
// it is leaving; plain text with the number of logged-in nodes, "Connection: close".
[[nodiscard]] std::string relayStatusPage(bool healthy, std::size_t nodes);

}  // namespace velmora::relay
