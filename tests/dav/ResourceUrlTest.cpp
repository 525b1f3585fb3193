#include "dav/ResourceUrl.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ResourceUrl, TakesThePathOutOfTheUrlAndDecodesItOnce)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"http://example.com:8080/node/MyStorage/a%20b.txt", "/node/MyStorage/a b.txt"},
        {"/node/MyStorage/a%2520b.txt", "/node/MyStorage/a%20b.txt"},
        {"https://h/node/x+y%3F.txt?query#fragment", "/node/x+y?.txt"},
        {"http://h", "/"},
        {"/node/%E6%97%A5", "/node/\xE6\x97\xA5"},
        {"/node/%zz", std::nullopt},
        {"/node/a%0D%0AX:%20y", std::nullopt},
        {"/node/a%00", std::nullopt},
        {"node/relative", std::nullopt},
        {"//host/node/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [raw, path] : cases)
        EXPECT_EQ(ResourceUrl::decodedPath(raw), path) << raw;
}

}  // namespace
}  // namespace velmora
