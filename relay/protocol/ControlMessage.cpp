/*
 * Turns CONTROL payloads into bytes and back. encodeControl visits the variant with Encoder, which
 * writes the kind byte and then each field in declaration order. decodeControl reads the kind
 * byte, checks its range, and lets readFields read the same fields in the same order. The two
 * sides must stay in step field by field, because the payload carries no field names and no
 * lengths other than those of its strings.
 */
#include "relay/protocol/ControlMessage.h"

#include "relay/protocol/WireReader.h"
#include "relay/protocol/WireWriter.h"

namespace velmora::relay {

namespace {

// Visitor for std::visit; every overload writes the one-byte kind first, so the decoder can pick
// the message type from the first byte.
struct Encoder {
    WireWriter& writer;

    void operator()(const LoginMessage& login) const
    {
        writer.u8(static_cast<std::uint8_t>(ControlKind::Login));
        writer.str(login.account);
        writer.str(login.password);
        writer.str(login.clientId);
        writer.u32(login.mode);
        writer.u32(login.options);
    }
    void operator()(const LoginResultMessage& result) const
    {
        writer.u8(static_cast<std::uint8_t>(ControlKind::LoginResult));
        writer.u32(result.code);
        writer.str(result.address);
        writer.str(result.message);
    }
    void operator()(const ListenMessage& listen) const
    {
        writer.u8(static_cast<std::uint8_t>(ControlKind::Listen));
        writer.u16(listen.port);
    }
    void operator()(const ListenResultMessage& result) const
    {
        writer.u8(static_cast<std::uint8_t>(ControlKind::ListenResult));
        writer.u16(result.port);
        writer.u32(result.code);
    }
    void operator()(const UnlistenMessage& unlisten) const
    {
        writer.u8(static_cast<std::uint8_t>(ControlKind::Unlisten));
        writer.u16(unlisten.port);
    }
};

// Reads the fields of kind in exactly the order Encoder wrote them; a payload that runs short is
// left for the caller to catch through reader.complete().
ControlMessage readFields(ControlKind kind, WireReader& reader)
{
    switch (kind) {
    case ControlKind::Login: {
        LoginMessage login;
        login.account = reader.str();
        login.password = reader.str();
        login.clientId = reader.str();
        login.mode = reader.u32();
        login.options = reader.u32();
        return login;
    }
    case ControlKind::LoginResult: {
        LoginResultMessage result;
        result.code = reader.u32();
        result.address = reader.str();
        result.message = reader.str();
        return result;
    }
    case ControlKind::Listen: return ListenMessage{reader.u16()};
    case ControlKind::ListenResult: {
        ListenResultMessage result;
        result.port = reader.u16();
        result.code = reader.u32();
        return result;
    }
    case ControlKind::Unlisten: return UnlistenMessage{reader.u16()};
    }
    // Reached only for a kind the switch does not name, which decodeControl has already refused by
    // range.
    return UnlistenMessage{};
}

}  // namespace

std::string encodeControl(const ControlMessage& message)
{
    std::string out;
    WireWriter writer(out);
    std::visit(Encoder{writer}, message);
    return out;
}

std::optional<ControlMessage> decodeControl(std::string_view payload)
{
    WireReader reader(payload);
    const std::uint8_t kind = reader.u8();
    // Login is 1 and Unlisten is 5, so byte 0 and bytes 6 and above are refused before any field
    // is read.
    if (kind < static_cast<std::uint8_t>(ControlKind::Login) ||
        kind > static_cast<std::uint8_t>(ControlKind::Unlisten)) {
        return std::nullopt;
    }
    ControlMessage message = readFields(static_cast<ControlKind>(kind), reader);
    if (!reader.complete()) {
        return std::nullopt;
    }
    return message;
}

}  // namespace velmora::relay
