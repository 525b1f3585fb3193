#include "dav/IfHeader.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(IfHeader, ParsesTaggedAndUntaggedLists)
{
    const auto lists = IfHeader::parse(
        "<http://h:8080/node/MyStorage/a> (<opaquelocktoken:1> [\"e-1\"]) (Not <DAV:no-lock> [W/\"x]y\"])");
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->size(), 2u);
    EXPECT_EQ((*lists)[0].resourceTag, "http://h:8080/node/MyStorage/a");
    EXPECT_EQ((*lists)[1].resourceTag, "http://h:8080/node/MyStorage/a");
    ASSERT_EQ((*lists)[1].conditions.size(), 2u);
    EXPECT_TRUE((*lists)[1].conditions[0].negated);
    EXPECT_EQ((*lists)[1].conditions[0].value, "DAV:no-lock");
    EXPECT_TRUE((*lists)[1].conditions[1].entityTag);
    EXPECT_EQ((*lists)[1].conditions[1].value, "W/\"x]y\"");
    EXPECT_EQ(IfHeader::stateTokensOf(*lists), (std::vector<std::string>{"opaquelocktoken:1", "DAV:no-lock"}));

    const auto untagged = IfHeader::parse("(<opaquelocktoken:2>)");
    ASSERT_TRUE(untagged);
    EXPECT_EQ(untagged->front().resourceTag, "");
}

TEST(IfHeader, RefusesMalformedText)
{
    for (const char* text : {"", "()", "(<a>", "<http://h/x>", "<a> <b> (<c>)", "opaquelocktoken:1", "([\"e\")", "(x)",
                             "(<a>) <http://h/x> (<b>)"})
        EXPECT_FALSE(IfHeader::parse(text)) << text;
}

}  // namespace
}  // namespace velmora
