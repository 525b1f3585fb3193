#include "http/Base64.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Base64, StandardVectorsRoundTrip)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Base64::encode(plain), encoded) << plain;
        EXPECT_EQ(Base64::decode(encoded), plain) << encoded;
    }
}

TEST(Base64, EveryByteValueRoundTrips)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    EXPECT_EQ(Base64::decode(Base64::encode(bytes)), bytes);
}

TEST(Base64, LenientDecoding)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Zm9vYg", "foob"},               // padding may be missing
        {"Zm9v\r\nYmFy", "foobar"},       // line breaks are skipped
        {"Zm9v YmFy", "foobar"},          // so are blanks
        {"Zg==Zm9v", "f"},                // decoding ends at the first "="
        {"=Zm9v", ""},
        {"Zm9v!*#YmFy", "foobar"},        // garbage is skipped
        {"Z", ""},                        // six bits make no byte
        {"cD8 ", "p?"},                   // "cD8+" with its "+" turned into a space: the byte is lost
    };
    for (const auto& [encoded, plain] : cases)
        EXPECT_EQ(Base64::decode(encoded), plain) << encoded;
}

}  // namespace
}  // namespace velmora
