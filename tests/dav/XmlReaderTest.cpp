#include "dav/XmlReader.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(XmlReader, RefusesWhatIsNotWellFormed)
{
    const std::pair<std::string_view, bool> cases[] = {
        {"<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>", true},
        {"<D:propfind xmlns:D='DAV:'><D:prop><D:getetag/><x:a xmlns:x=\"urn:x\">t &amp; u</x:a></D:prop></D:propfind>",
         true},
        {"<propfind xmlns=\"DAV:\"><!-- note --><prop><getlastmodified/></prop></propfind>\r\n", true},
        {"\xEF\xBB\xBF<a>&#x1F600;&#65;<![CDATA[<b>]]></a>", true},
        {"<foo>", false},                                          // never closed
        {"<a><b></a></b>", false},                                 // crossed
        {"<D:propfind xmlns:D=\"DAV:\"><D:prop><bar:foo xmlns:bar=\"\"/></D:prop></D:propfind>", false},
        {"<D:propfind><D:allprop/></D:propfind>", false},          // prefix never bound
        {"<a/><b/>", false},                                       // two roots
        {"text", false},
        {"<a x=1/>", false},                                       // unquoted attribute
        {"<a x=\"1\"y=\"2\"/>", false},                            // attributes not apart
        {"<a>&unknown;</a>", false},
        {"<a>&#0;</a>", false},
        {"<a>&#1;</a>", false},
        {std::string_view("<a xmlns=\"DAV:\0\"/>", 18), false},  // control character
        {"<!DOCTYPE a [<!ENTITY e \"e\">]><a>&e;</a>", false},    // no entity definitions
        {"<a p:x=\"1\"/>", false},                                 // attribute prefix never bound
        {"", false},
    };
    for (const auto& [xml, wellFormed] : cases)
        EXPECT_EQ(XmlReader(xml).read().has_value(), wellFormed) << xml;

    std::string deep;
    for (std::size_t level = 0; level <= XmlReader::kMaxDepth; ++level)
        deep += "<a>";
    EXPECT_FALSE(XmlReader(deep).read());
}

TEST(XmlReader, ResolvesNamespacesAndWritesFragmentsThatStandAlone)
{
    const auto root = XmlReader("<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:set><D:prop>"
                                "<Z:author xml:lang=\"en\" Z:kind=\"p\">A &lt;&amp;&gt; B<Z:name>x</Z:name>"
                                "<plain xmlns=\"\">y</plain><D:href>h</D:href></Z:author>"
                                "</D:prop></D:set></D:propertyupdate>")
                          .read();
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isDav("propertyupdate"));
    const XmlNode* author = root->firstElement()->firstElement()->firstElement();
    ASSERT_NE(author, nullptr);
    EXPECT_TRUE(author->is("urn:z", "author"));
    EXPECT_EQ(author->textContent(), "A <&> B");

    // The prefix "Z" was declared on an ancestor; the written element declares its own.
    std::string written;
    appendXml(*author, written);
    EXPECT_EQ(written, "<o:author xmlns:o=\"urn:z\" xml:lang=\"en\" o:kind=\"p\">A &lt;&amp;&gt; B"
                       "<o:name xmlns:o=\"urn:z\">x</o:name><plain>y</plain><D:href>h</D:href></o:author>");
    // Read back inside a document that binds "D", it is the same tree.
    const auto again = XmlReader("<D:x xmlns:D=\"DAV:\">" + written + "</D:x>").read();
    ASSERT_TRUE(again);
    std::string rewritten;
    appendXml(*again->firstElement(), rewritten);
    EXPECT_EQ(rewritten, written);
}

}  // namespace
}  // namespace velmora
