/*
 * Checks the relay's control message codec: encodeControl turns each kind of ControlMessage into a
 * payload, and decodeControl turns a payload back into the same message, or into a result that
 * tests false when the bytes are malformed.
 */
#include "relay/protocol/ControlMessage.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::relay {
namespace {

TEST(ControlMessageTest, EveryKindRoundTrips)
{
    const std::vector<ControlMessage> messages = {
        LoginMessage{"alice@example.com", "pa\0ss"
                     "word", "0123456789abcdef0123456789abcdef", 3, 7},
        LoginResultMessage{0, "https://relay.example:8443/alice/", ""},
        LoginResultMessage{14, "", "wrong account or password"},
        ListenMessage{8080},
        ListenResultMessage{80, 0},
        UnlistenMessage{80},
        LoginMessage{},
    };
    for (const ControlMessage& message : messages) {
        // index() is the variant alternative, printed to tell which message failed.
        EXPECT_EQ(decodeControl(encodeControl(message)), message) << message.index();
    }
}

TEST(ControlMessageTest, FieldsAreLengthPrefixedAndBigEndian)
{
    // A listen message is its kind byte and the port in two bytes, high byte first; a login result
    // is its kind byte, a four-byte code and each text as a two-byte length followed by its bytes,
    // so an empty text is just two zero bytes.
    EXPECT_EQ(encodeControl(ListenMessage{8080}), std::string("\x03\x1F\x90", 3));
    EXPECT_EQ(encodeControl(LoginResultMessage{14, "a", ""}),
              std::string("\x02\x00\x00\x00\x0E\x00\x01"
                          "a\x00\x00",
                          10));
}

TEST(ControlMessageTest, MalformedPayloadsAreRefused)
{
    const std::string login = encodeControl(LoginMessage{"a", "b", "c", 3, 0});
    // Kinds 0 and 6 must be refused, and the last case declares a text of nine bytes when only
    // three follow.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"kind 0", std::string("\x00\x1F\x90", 3)},
        {"kind 6", std::string("\x06\x1F\x90", 3)},
        {"listen without port", std::string("\x03\x1F", 2)},
        {"trailing byte", encodeControl(ListenMessage{80}) + "x"},
        {"login cut short", login.substr(0, login.size() - 1)},
        {"string longer than payload", std::string("\x01\x00\x09" "abc", 6)},
    };
    for (const auto& [name, payload] : cases) {
        EXPECT_FALSE(decodeControl(payload)) << name;
    }
}

}  // namespace
}  // namespace velmora::relay
