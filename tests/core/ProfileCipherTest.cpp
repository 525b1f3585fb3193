#include "core/ProfileCipher.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace velmora {
namespace {

// Enciphers exactly the given bytes (a multiple of 8) with OpenSSL under the profile's
// key, so the tests can forge stored values independently of the code under test.
std::string referenceCipherHex(const std::string& plain)
{
    static const unsigned char key[8] = {0x5a, 0x0e, 0xc3, 0x71, 0x9d, 0x26, 0xb8, 0x4f};
    BF_KEY schedule;
    BF_set_key(&schedule, sizeof key, key);
    std::string hex;
    for (std::size_t at = 0; at < plain.size(); at += 8) {
        unsigned char block[8];
        BF_ecb_encrypt(reinterpret_cast<const unsigned char*>(plain.data() + at), block, &schedule, BF_ENCRYPT);
        for (const unsigned char byte : block) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
    }
    return hex;
}

TEST(ProfileCipherTest, MatchesBlowfishOfMarkedSpacePaddedText)
{
    EXPECT_EQ(encryptProfileValue("secret"), referenceCipherHex("Cfx_secret      "));
    EXPECT_EQ(encryptProfileValue("abcd"), referenceCipherHex("Cfx_abcd"));
    EXPECT_EQ(encryptProfileValue(""), "");
}

TEST(ProfileCipherTest, OutputLengthIsSixteenDigitsPerBlock)
{
    const struct {
        std::size_t valueLength;
        std::size_t digits;
    } cases[] = {{1, 16}, {4, 16}, {5, 32}, {12, 32}, {13, 48}, {kMaxEncipheredValueBytes, 496}};
    for (const auto& c : cases) {
        const std::string stored = encryptProfileValue(std::string(c.valueLength, 'p'));
        EXPECT_EQ(stored.size(), c.digits) << c.valueLength;
        EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos) << stored;
    }
}

TEST(ProfileCipherTest, RoundTripsWithoutSurroundingBlanks)
{
    const struct {
        std::string value;
        std::string readBack;
    } cases[] = {
        {"a", "a"},
        {"me@example.com", "me@example.com"},
        {"p\xC3\xA4ss w\xC3\xB6rd \xE6\x97\xA5\xF0\x9F\x98\x80", "p\xC3\xA4ss w\xC3\xB6rd \xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"  padded\t ", "padded"},
        {"   ", ""},
        {std::string(kMaxEncipheredValueBytes, 'z'), std::string(kMaxEncipheredValueBytes, 'z')},
        // One byte more needs 512 digits; only 511 are read, which is no whole block.
        {std::string(kMaxEncipheredValueBytes + 1, 'z'), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decryptProfileValue(encryptProfileValue(c.value)), c.readBack) << c.value;
    }
}

TEST(ProfileCipherTest, DecryptAcceptsUpperCaseDigits)
{
    std::string stored = referenceCipherHex("Cfx_upper       ");
    for (char& c : stored) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(decryptProfileValue(stored), "upper");
}

TEST(ProfileCipherTest, DamagedOrForeignValuesReadAsEmpty)
{
    const std::string valid = encryptProfileValue("password");  // 32 digits
    const std::string cases[] = {
        "",
        valid.substr(0, 31),                                // odd length
        valid.substr(0, 30),                                // even, not a multiple of 8
        valid.substr(0, 8),                                 // a half block cannot hold mark and text
        std::string(32, 'z'),                               // non-digits count as 0: garbage plain text
        referenceCipherHex("Xfx_password    "),             // wrong mark
        referenceCipherHex("cfx_password    "),             // the mark is case-sensitive
        referenceCipherHex("Cfx_    "),                     // nothing after the mark
        referenceCipherHex(std::string("\0Cfx_abc", 8)),    // ends at the first zero byte
    };
    for (const std::string& stored : cases) {
        EXPECT_EQ(decryptProfileValue(stored), "") << stored;
    }
}

TEST(ProfileCipherTest, DecryptFollowsTheStoredPlainText)
{
    const struct {
        std::string plain;
        std::string expected;
    } cases[] = {
        {std::string("Cfx_ab\0\0junk\0\0\0\0", 16), "ab"},  // zero byte ends the text
        {"  Cfx_ab", "ab"},                                   // blanks before the mark are stripped
        {"Cfx_\xFF" "abc", "\xEF\xBF\xBD" "abc"},             // invalid UTF-8 reads as U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decryptProfileValue(referenceCipherHex(c.plain)), c.expected);
    }
}

}  // namespace
}  // namespace velmora
