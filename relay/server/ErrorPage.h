#pragma once

#include <string>
#include <string_view>

namespace velmora::relay {

// The relay's own answer for a request it cannot route: a complete HTTP/1.1 response with a
// small HTML page, "Connection: close". Statuses: 400, 404, 408, 431, 502, 503.
[[nodiscard]] std::string relayErrorPage(int status, std::string_view detail);

}  // namespace velmora::relay
