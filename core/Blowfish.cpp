/*
 * Implements Blowfish. The constructor copies the standard tables, mixes the key into the P-array
 * and rewrites every P and S entry with repeated encryptions. After that, encryptBlock and
 * decryptBlock run the 16 Feistel rounds forwards or backwards, and the ECB helpers apply them in
 * place to big-endian 8-byte blocks.
 */
#include "core/Blowfish.h"

#include <algorithm>
#include <utility>

namespace velmora {

namespace {

#include "core/BlowfishTables.inc"

std::uint32_t readBigEndian(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void writeBigEndian(std::uint32_t word, std::uint8_t* bytes)
{
    bytes[0] = static_cast<std::uint8_t>(word >> 24);
    bytes[1] = static_cast<std::uint8_t>(word >> 16);
    bytes[2] = static_cast<std::uint8_t>(word >> 8);
    bytes[3] = static_cast<std::uint8_t>(word);
}

}  // namespace

Blowfish::Blowfish(std::span<const std::uint8_t> key)
{
    std::copy(std::begin(kInitialP), std::end(kInitialP), m_p.begin());
    for (std::size_t box = 0; box < m_s.size(); ++box) {
        std::copy(std::begin(kInitialS[box]), std::end(kInitialS[box]), m_s[box].begin());
    }

    if (!key.empty()) {
        std::size_t next = 0;
        for (std::uint32_t& entry : m_p) {
            std::uint32_t word = 0;
            for (int i = 0; i < 4; ++i) {
                // The key index wraps around, so a three-byte key abc yields the words abca, bcab,
                // cabc and so on across all 18 entries; bytes past the 72nd are never reached.
                word = (word << 8) | key[next];
                next = (next + 1) % key.size();
            }
            entry ^= word;
        }
    }

    // Each encryption of the running block replaces the next two entries, first of the
    // P-array, then of the S-boxes in order.
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    // The running block starts at zero and carries over from call to call, and each call already
    // uses the entries rewritten before it. That makes 9 encryptions for the P-array and 512 for
    // the four S-boxes.
    for (std::size_t i = 0; i < m_p.size(); i += 2) {
        encryptBlock(left, right);
        m_p[i] = left;
        m_p[i + 1] = right;
    }
    for (auto& box : m_s) {
        for (std::size_t i = 0; i < box.size(); i += 2) {
            encryptBlock(left, right);
            box[i] = left;
            box[i + 1] = right;
        }
    }
}

std::uint32_t Blowfish::feistel(std::uint32_t half) const
{
    // The high byte indexes the first S-box and the low byte the fourth; the additions wrap modulo
    // 2^32.
    return ((m_s[0][half >> 24] + m_s[1][(half >> 16) & 0xFF]) ^ m_s[2][(half >> 8) & 0xFF]) +
           m_s[3][half & 0xFF];
}

void Blowfish::encryptBlock(std::uint32_t& left, std::uint32_t& right) const
{
    std::uint32_t l = left;
    std::uint32_t r = right;
    for (std::size_t round = 0; round < 16; ++round) {
        l ^= m_p[round];
        r ^= feistel(l);
        std::swap(l, r);
    }
    // Undoes the swap of the last round before the final whitening with P[16] and P[17].
    std::swap(l, r);
    r ^= m_p[16];
    l ^= m_p[17];
    left = l;
    right = r;
}

void Blowfish::decryptBlock(std::uint32_t& left, std::uint32_t& right) const
{
    std::uint32_t l = left;
    std::uint32_t r = right;
    // Uses the P entries in reverse, 17 down to 2, then P[1] and P[0], so it inverts encryptBlock
    // under the same key.
    for (std::size_t round = 17; round > 1; --round) {
        l ^= m_p[round];
        r ^= feistel(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= m_p[1];
    l ^= m_p[0];
    left = l;
    right = r;
}

bool Blowfish::encryptEcb(std::span<std::uint8_t> data) const
{
    if (data.size() % kBlockSize != 0) {
        return false;
    }
    // Each 8-byte block is handled on its own with no chaining, so equal plaintext blocks give
    // equal ciphertext blocks.
    for (std::size_t at = 0; at < data.size(); at += kBlockSize) {
        std::uint32_t left = readBigEndian(&data[at]);
        std::uint32_t right = readBigEndian(&data[at + 4]);
        encryptBlock(left, right);
        writeBigEndian(left, &data[at]);
        writeBigEndian(right, &data[at + 4]);
    }
    return true;
}

bool Blowfish::decryptEcb(std::span<std::uint8_t> data) const
{
    if (data.size() % kBlockSize != 0) {
        return false;
    }
    for (std::size_t at = 0; at < data.size(); at += kBlockSize) {
        std::uint32_t left = readBigEndian(&data[at]);
        std::uint32_t right = readBigEndian(&data[at + 4]);
        decryptBlock(left, right);
        writeBigEndian(left, &data[at]);
        writeBigEndian(right, &data[at + 4]);
    }
    return true;
}

}  // namespace velmora
