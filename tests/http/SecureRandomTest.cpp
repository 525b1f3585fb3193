#include "http/SecureRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace velmora {
namespace {

TEST(SecureRandom, CodesUseOnlyTheAlphabetAndNeverZ)
{
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string code = SecureRandom::code(16);
        ASSERT_EQ(code.size(), 16u);
        EXPECT_EQ(code.find_first_not_of(SecureRandom::kCodeAlphabet), std::string::npos) << code;
        EXPECT_EQ(code.find('Z'), std::string::npos) << code;
        seen.insert(code);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(SecureRandom, NoModuloBiasTowardsTheFirstCharacter)
{
    // With 255 characters, "byte mod 255" would pick the first one for two byte values
    // out of 256, twice as often as any other.
    std::string alphabet;
    for (int c = 1; c <= 255; ++c)
        alphabet += static_cast<char>(c);
    const std::size_t draws = 255 * 400;
    const std::string code = SecureRandom::code(draws, alphabet);
    std::array<int, 256> counts{};
    for (const char c : code)
        ++counts[static_cast<unsigned char>(c)];
    EXPECT_LT(counts[1], 520);  // about 400 expected; a biased draw gives about 800
    EXPECT_GT(counts[1], 280);
}

TEST(SecureRandom, FillsDifferEachTime)
{
    std::array<unsigned char, 32> a{};
    std::array<unsigned char, 32> b{};
    SecureRandom::fill(a.data(), a.size());
    SecureRandom::fill(b.data(), b.size());
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velmora
