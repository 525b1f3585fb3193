#pragma once
// The Blowfish block cipher (16 rounds) with the standard initial state. Blocks are 8
// bytes, each read and written as two big-endian 32-bit words.

#include <array>
#include <cstdint>
#include <span>

namespace velmora {

class Blowfish final {
public:
    static constexpr std::size_t kBlockSize = 8;

    // Any key length works: the key bytes are repeated to cover the 72 bytes of the
    // P-array, so bytes beyond the 72nd have no effect. An empty key leaves the initial
    // P-array unmixed before the expansion.
    explicit Blowfish(std::span<const std::uint8_t> key);

    void encryptBlock(std::uint32_t& left, std::uint32_t& right) const;
    void decryptBlock(std::uint32_t& left, std::uint32_t& right) const;

    // ECB over whole blocks, in place. False, with data untouched, when the size is not
    // a multiple of kBlockSize.
    [[nodiscard]] bool encryptEcb(std::span<std::uint8_t> data) const;
    [[nodiscard]] bool decryptEcb(std::span<std::uint8_t> data) const;

private:
    std::uint32_t feistel(std::uint32_t half) const;

    std::array<std::uint32_t, 18> m_p;
    std::array<std::array<std::uint32_t, 256>, 4> m_s;
};

}  // namespace velmora
