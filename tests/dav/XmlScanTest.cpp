#include "dav/XmlScan.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(XmlScan, WellFormedBodies)
{
    const std::pair<const char*, bool> cases[] = {
        {"<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>", true},
        {"<D:propfind xmlns:D='DAV:'><D:prop><D:getetag/><x:a xmlns:x=\"urn:x\">t &amp; u</x:a></D:prop></D:propfind>",
         true},
        {"<propfind xmlns=\"DAV:\"><!-- note --><prop><getlastmodified/></prop></propfind>\r\n", true},
        {"<foo>", false},                                          // never closed
        {"<a><b></a></b>", false},                                 // crossed
        {"<D:propfind xmlns:D=\"DAV:\"><D:prop><bar:foo xmlns:bar=\"\"/></D:prop></D:propfind>", false},
        {"<D:propfind><D:allprop/></D:propfind>", false},          // prefix never bound
        {"<a/><b/>", false},                                       // two roots
        {"text", false},
        {"<a x=1/>", false},                                       // unquoted attribute
        {"", false},
    };
    for (const auto& [xml, wellFormed] : cases)
        EXPECT_EQ(xmlscan::isWellFormed(xml), wellFormed) << xml;
}

}  // namespace
}  // namespace velmora
