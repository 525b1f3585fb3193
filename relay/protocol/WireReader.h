#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::relay {

// Reads big-endian integers and length-prefixed strings from a payload. A read past the
// end sets the failed flag and yields zeros, so a decoder reads every field and checks
// once at the end.
class WireReader {
public:
    explicit WireReader(std::string_view bytes) : m_bytes(bytes) {}

    std::uint8_t u8()
    {
        if (!need(1)) {
            return 0;
        }
        return static_cast<std::uint8_t>(m_bytes[m_offset++]);
    }
    std::uint16_t u16()
    {
        const std::uint16_t high = u8();
        return static_cast<std::uint16_t>((high << 8) | u8());
    }
    std::uint32_t u32()
    {
        const std::uint32_t high = u16();
        return (high << 16) | u16();
    }
    std::uint64_t u64()
    {
        const std::uint64_t high = u32();
        return (high << 32) | u32();
    }
    std::string str()
    {
        const std::size_t length = u16();
        if (!need(length)) {
            return {};
        }
        std::string text(m_bytes.substr(m_offset, length));
        m_offset += length;
        return text;
    }
    std::string_view rest()
    {
        const std::string_view remaining = m_bytes.substr(m_offset);
        m_offset = m_bytes.size();
        return remaining;
    }

    bool failed() const { return m_failed; }
    // True when every byte was read and none was missing: trailing bytes make a payload
    // malformed as much as missing ones do.
    bool complete() const { return !m_failed && m_offset == m_bytes.size(); }

private:
    bool need(std::size_t count)
    {
        if (m_failed || m_bytes.size() - m_offset < count) {
            m_failed = true;
            return false;
        }
        return true;
    }

    std::string_view m_bytes;
    std::size_t m_offset = 0;
    bool m_failed = false;
};

}  // namespace velmora::relay
