#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::relay {

// Payloads of the fixed-shape frames. Decoders answer nothing for a payload of the wrong
// shape.

inline constexpr std::uint32_t kInitialStreamCredit = 256 * 1024;
inline constexpr std::uint32_t kMaxStreamCredit = 16 * 1024 * 1024;

[[nodiscard]] std::string encodeWindow(std::uint32_t increment);
[[nodiscard]] std::optional<std::uint32_t> decodeWindow(std::string_view payload);

[[nodiscard]] std::string encodePing(std::uint64_t opaque);
[[nodiscard]] std::optional<std::uint64_t> decodePing(std::string_view payload);

struct GoAway {
    std::uint32_t code = 0;
    std::string reason;  // UTF-8, may be empty
    bool operator==(const GoAway&) const = default;
};
[[nodiscard]] std::string encodeGoAway(const GoAway& goAway);
[[nodiscard]] std::optional<GoAway> decodeGoAway(std::string_view payload);

// OPEN: the logical port (80 or 8080) and the internet peer. The address is held as a
// number in host order (127.0.0.1 is 0x7F000001) and travels big-endian.
struct OpenRequest {
    std::uint16_t port = 0;
    std::uint32_t peerAddress = 0;
    std::uint16_t peerPort = 0;
    bool operator==(const OpenRequest&) const = default;
};
[[nodiscard]] std::string encodeOpen(const OpenRequest& open);
[[nodiscard]] std::optional<OpenRequest> decodeOpen(std::string_view payload);

}  // namespace velmora::relay
