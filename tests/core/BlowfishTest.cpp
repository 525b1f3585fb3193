/*
 * Checks the Blowfish class against fixed known vectors, against OpenSSL's low-level Blowfish for
 * many key lengths, through its 32-bit word interface, and on input that is not a whole number of
 * 8-byte blocks. fromHex turns the vector strings into bytes, and referenceEncrypt produces the
 * OpenSSL result that each encryption is compared with.
 */
#include "core/Blowfish.h"

// OpenSSL's low-level Blowfish serves as the independent reference; it is deprecated
// only in favour of the EVP interface, which no longer offers Blowfish by default.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(const std::string& hex)
{
    Bytes bytes;
    // Two hex digits make one byte; an odd trailing digit is ignored, because the loop needs both
    // i and i + 1 inside the string.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// data is taken by value and encrypted in place one 8-byte ECB block at a time, so the caller must
// pass a whole number of blocks.
Bytes referenceEncrypt(const Bytes& key, Bytes data)
{
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
    for (std::size_t at = 0; at < data.size(); at += 8) {
        BF_ecb_encrypt(&data[at], &data[at], &schedule, BF_ENCRYPT);
    }
    return data;
}

TEST(BlowfishTest, PublishedTestVectors)
{
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    };
    // Each vector is encrypted and then decrypted, so the test covers both directions.
    for (const auto& c : cases) {
        const Blowfish cipher(fromHex(c.key));
        Bytes block = fromHex(c.plain);
        ASSERT_TRUE(cipher.encryptEcb(block));
        EXPECT_EQ(block, fromHex(c.cipher)) << "key " << c.key;
        ASSERT_TRUE(cipher.decryptEcb(block));
        EXPECT_EQ(block, fromHex(c.plain)) << "key " << c.key;
    }
}

TEST(BlowfishTest, MatchesOpenSslForManyKeysAndBlocks)
{
    // A fixed seed gives the same keys and data on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    const auto randomBytes = [&](std::size_t count) {
        Bytes bytes(count);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        return bytes;
    };
    // 1 byte up to beyond the 72 bytes that the key schedule consumes, and the
    // profile's fixed key.
    std::vector<Bytes> keys;
    for (const std::size_t length : {1, 3, 7, 8, 16, 56, 72, 80}) {
        keys.push_back(randomBytes(length));
    }
    keys.push_back({0x5a, 0x0e, 0xc3, 0x71, 0x9d, 0x26, 0xb8, 0x4f});

    for (const Bytes& key : keys) {
        const Blowfish cipher(key);
        // The data is 64 blocks of 8 bytes, which is 512 bytes per key.
        const Bytes plain = randomBytes(8 * 64);
        Bytes data = plain;
        ASSERT_TRUE(cipher.encryptEcb(data));
        EXPECT_EQ(data, referenceEncrypt(key, plain)) << "key length " << key.size();
        ASSERT_TRUE(cipher.decryptEcb(data));
        EXPECT_EQ(data, plain) << "key length " << key.size();
    }
}

// The left word holds the block's first four bytes in big-endian order: key 0123456789abcdef with
// plain 1111111111111111 gives 61f9c380 and 2281b096, the same as the byte vector above.
TEST(BlowfishTest, WordInterfaceIsBigEndianView)
{
    const Blowfish cipher(fromHex("0123456789abcdef"));
    std::uint32_t left = 0x11111111;
    std::uint32_t right = 0x11111111;
    cipher.encryptBlock(left, right);
    EXPECT_EQ(left, 0x61f9c380u);
    EXPECT_EQ(right, 0x2281b096u);
    cipher.decryptBlock(left, right);
    EXPECT_EQ(left, 0x11111111u);
    EXPECT_EQ(right, 0x11111111u);
}

TEST(BlowfishTest, RefusesPartialBlocksWithoutTouchingData)
{
    const Blowfish cipher(fromHex("0011223344556677"));
    // Nine bytes are one more than a block, so both calls must fail and leave the data as it was.
    Bytes data = fromHex("000102030405060708");
    const Bytes before = data;
    EXPECT_FALSE(cipher.encryptEcb(data));
    EXPECT_FALSE(cipher.decryptEcb(data));
    EXPECT_EQ(data, before);
    Bytes empty;
    // An empty buffer holds zero whole blocks, so it is accepted.
    EXPECT_TRUE(cipher.encryptEcb(empty));
}

}  // namespace
}  // namespace velmora
