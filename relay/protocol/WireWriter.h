#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::relay {

// Appends big-endian integers and length-prefixed strings to a byte string.
class WireWriter {
public:
    explicit WireWriter(std::string& out) : m_out(out) {}

    void u8(std::uint8_t value) { m_out.push_back(static_cast<char>(value)); }
    void u16(std::uint16_t value)
    {
        u8(static_cast<std::uint8_t>(value >> 8));
        u8(static_cast<std::uint8_t>(value));
    }
    void u32(std::uint32_t value)
    {
        u16(static_cast<std::uint16_t>(value >> 16));
        u16(static_cast<std::uint16_t>(value));
    }
    void u64(std::uint64_t value)
    {
        u32(static_cast<std::uint32_t>(value >> 32));
        u32(static_cast<std::uint32_t>(value));
    }
    // A u16 length, then the bytes. The caller keeps text within 65535 bytes; the frame
    // payload limit is far below that anyway.
    void str(std::string_view text)
    {
        u16(static_cast<std::uint16_t>(text.size()));
        m_out.append(text.substr(0, 0xFFFF));
    }
    void bytes(std::string_view raw) { m_out.append(raw); }

private:
    std::string& m_out;
};

}  // namespace velmora::relay
