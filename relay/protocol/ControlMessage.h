#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::relay {

// CONTROL payloads: a u8 kind, then the fields; strings are a u16 length and the bytes.
enum class ControlKind : std::uint8_t {
    Login = 1,
    LoginResult = 2,
    Listen = 3,
    ListenResult = 4,
    Unlisten = 5,
};

struct LoginMessage {
    std::string account;
    std::string password;
    std::string clientId;  // 32 lower-case hex digits
    std::uint32_t mode = 0;
    std::uint32_t options = 0;
    bool operator==(const LoginMessage&) const = default;
};

struct LoginResultMessage {
    std::uint32_t code = 0;  // 0 = logged in, else an error code of the client contract
    std::string address;     // where browsers reach this node, "https://relay:8443/<node>/"
    std::string message;
    bool operator==(const LoginResultMessage&) const = default;
};

struct ListenMessage {
    std::uint16_t port = 0;  // logical port: 80 or 8080
    bool operator==(const ListenMessage&) const = default;
};

struct ListenResultMessage {
    std::uint16_t port = 0;
    std::uint32_t code = 0;
    bool operator==(const ListenResultMessage&) const = default;
};

struct UnlistenMessage {
    std::uint16_t port = 0;
    bool operator==(const UnlistenMessage&) const = default;
};

using ControlMessage = std::variant<LoginMessage, LoginResultMessage, ListenMessage,
                                    ListenResultMessage, UnlistenMessage>;

[[nodiscard]] std::string encodeControl(const ControlMessage& message);
// Nothing for an unknown kind, a missing field or bytes left over after the last field.
[[nodiscard]] std::optional<ControlMessage> decodeControl(std::string_view payload);

}  // namespace velmora::relay
