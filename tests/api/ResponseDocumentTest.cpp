/*
 * Tests how ResponseDocument and Element render a tree of named elements as XML, JSON or JSONP.
 * finish appends the "mestat" status block with status and message and returns the text, and it
 * gives the same text when called again. Other tests pin setCallback's rule for JSONP callback
 * names and the escaping each syntax and TextEscaping mode applies. Expected strings are exact,
 * newlines and separators included.
 */
#include "api/ResponseDocument.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The listing a "vn.file.getList" answer carries: an array of two items whose names are
// escaped as file names are.
std::string renderListing(OutputFormat format)
{
    // A new document for each format, so each render builds its tree from scratch.
    ResponseDocument document;
    document.root().appendNew("action", "vn.file.getList");
    Element& items = document.root().appendNew("items");
    items.makeArray();
    Element& first = items.appendNew("item");
    // With Unicode escaping, JSON writes each UTF-16 unit as %uXXXX ("a.txt" becomes
    // %u0061%u002e%u0074%u0078%u0074), while XML keeps the text and escapes only markup ("m&n"
    // becomes m&amp;n).
    first.appendNew("name", "a.txt", TextEscaping::Unicode);
    first.appendNew("size", "12");
    Element& second = items.appendNew("item");
    second.appendNew("name", "m&n", TextEscaping::Unicode);
    second.appendNew("size", "0");
    document.setStatus(200);
    return document.finish(format);
}

// Objects open with "{\n", arrays with "[\n", and siblings are joined by commas; the status block,
// with an empty message, comes last.
constexpr const char* kListingJson = "{\"response\":{\n"
                                     "\"action\":\"vn.file.getList\",\"items\":[\n"
                                     "{\n"
                                     "\"name\":\"%u0061%u002e%u0074%u0078%u0074\",\"size\":\"12\"},{\n"
                                     "\"name\":\"%u006d%u0026%u006e\",\"size\":\"0\"}],\"mestat\":{\n"
                                     "\"status\":\"200\",\"message\":\"\"}}}";

TEST(ResponseDocument, ListingRendersExactlyInEachFormat)
{
    EXPECT_EQ(renderListing(OutputFormat::Xml), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                                                       "<response>\n"
                                                       "<action>vn.file.getList</action>\n"
                                                       "<items>\n"
                                                       "<item>\n"
                                                       "<name>a.txt</name>\n"
                                                       "<size>12</size>\n"
                                                       "</item>\n"
                                                       "<item>\n"
                                                       "<name>m&amp;n</name>\n"
                                                       "<size>0</size>\n"
                                                       "</item>\n"
                                                       "</items>\n"
                                                       "<mestat>\n"
                                                       "<status>200</status>\n"
                                                       "<message />\n"
                                                       "</mestat>\n"
                                                       "</response>\n");
    EXPECT_EQ(renderListing(OutputFormat::Json), kListingJson);
    // With no callback set, JSONP wraps the JSON in onJSONP( ... );.
    EXPECT_EQ(renderListing(OutputFormat::Jsonp), std::string("onJSONP(") + kListingJson + ");");
}

TEST(ResponseDocument, StatusBlockIsAppendedOnceAndCarriesStatusAndMessage)
{
    ResponseDocument document;
    document.setStatus(-1);
    document.setMessage("no \"such\" folder");
    // The status is rendered as the string "-1", and the quotes in the message are
    // backslash-escaped.
    const std::string expected = "{\"response\":{\n\"mestat\":{\n\"status\":\"-1\",\"message\":\"no \\\"such\\\" folder\"}}}";
    EXPECT_EQ(document.finish(OutputFormat::Json), expected);
    // The second finish yields the same text, so the status block is appended only once.
    EXPECT_EQ(document.finish(OutputFormat::Json), expected);
    EXPECT_EQ(document.result(), expected);
}

TEST(ResponseDocument, CallbackMustBeAPlainIdentifierPath)
{
    struct Case {
        const char* name;
        bool taken;
    };
    // Accepted names start with a letter, "$" or "_" and may continue as a dotted path. Rejected
    // are empty names, a leading digit or dot, parentheses, ";", spaces, a newline, brackets and
    // non-ASCII bytes.
    const Case cases[] = {
        {"cb", true},        {"$jq_1.handlers.done", true}, {"_", true},          {"", false},
        {"1cb", false},      {".cb", false},                {"alert(1)//", false}, {"cb;x", false},
        {"cb x", false},     {"cb\n", false},               {"a[0]", false},       {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        ResponseDocument document;
        EXPECT_EQ(document.setCallback(c.name), c.taken) << c.name;
        // rfind with position 0 is a starts-with test: the name is used when it was taken, and
        // onJSONP otherwise.
        EXPECT_EQ(document.finish(OutputFormat::Jsonp).rfind(c.taken ? std::string(c.name) + "({" : "onJSONP({", 0), 0u)
            << c.name;
    }
}

std::string jsonLeaf(const std::string& text, TextEscaping escaping = TextEscaping::Plain)
{
    // A lone Element is a root, so it keeps no trailing comma.
    return Element("k", text, escaping).serialize(Syntax::Json);
}

TEST(Element, JsonTextEscaping)
{
    struct Case {
        std::string text;
        TextEscaping escaping;
        std::string expected;
    };
    // Worked cases: U+1F600 ("\xf0\x9f\x98\x80") is the surrogate pair d83d de00, and the invalid
    // byte "\xff" becomes the replacement unit fffd.
    const Case cases[] = {
        // Line ends of every kind become one "\n"; quotes are escaped.
        {"a\r\nb\nc\rd", TextEscaping::Plain, "\"k\":\"a\\nb\\nc\\nd\""},
        {"say \"hi\"", TextEscaping::Plain, "\"k\":\"say \\\"hi\\\"\""},
        // A backslash before a quote is doubled so it cannot swallow the quote's escape.
        {"d\\\"x", TextEscaping::Plain, "\"k\":\"d\\\\\\\"x\""},
        // Other backslashes, tabs and non-ASCII text pass unchanged.
        {"C:\\dir\t\xe6\x97\xa5", TextEscaping::Plain, "\"k\":\"C:\\dir\t\xe6\x97\xa5\""},
        // Commas inside the value are part of it, not structure.
        {"a,,", TextEscaping::Plain, "\"k\":\"a,,\""},
        {"<&>'", TextEscaping::Plain, "\"k\":\"<&>'\""},
        // Unicode escaping writes every UTF-16 unit in lower-case hex, letters included.
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", TextEscaping::Unicode, "\"k\":\"%u65e5%u672c%u002e%u0074%u0078%u0074\""},
        {"\xf0\x9f\x98\x80\"", TextEscaping::Unicode, "\"k\":\"%ud83d%ude00%u0022\""},
        {"\xff", TextEscaping::Unicode, "\"k\":\"%ufffd\""},
        {"", TextEscaping::Unicode, "\"k\":\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonLeaf(c.text, c.escaping), c.expected) << c.text;
}

TEST(Element, XmlEscapesTheFiveMarkupCharactersOnly)
{
    // Newline, backslash and non-ASCII text pass unchanged in XML even with Unicode escaping.
    EXPECT_EQ(Element("k", "a&b<c>d'e\"f \xe6\x97\xa5\n\\", TextEscaping::Unicode).serialize(Syntax::Xml),
              "<k>a&amp;b&lt;c&gt;d&apos;e&quot;f \xe6\x97\xa5\n\\</k>\n");
}

TEST(Element, EmptyLeavesContainersAndArraysRenderAlike)
{
    Element root("r");
    root.appendNew("x");
    Element& items = root.appendNew("items");
    items.makeArray();
    root.appendNew("n", 0);
    // An empty leaf and an empty array both render self-closed in XML and as "" in JSON; the
    // number 0 renders as the text "0".
    EXPECT_EQ(root.serialize(Syntax::Xml), "<r>\n<x />\n<items />\n<n>0</n>\n</r>\n");
    EXPECT_EQ(root.serialize(Syntax::Json), "\"r\":{\n\"x\":\"\",\"items\":\"\",\"n\":\"0\"}");
}

TEST(Element, LeavesInsideAnArrayKeepTheirNames)
{
    Element list("list");
    list.makeArray();
    list.appendNew("a", "1");
    Element& nested = list.appendNew("inner");
    nested.makeArray();
    nested.appendNew("c").appendNew("d", "2");
    // A leaf inside an array still writes its name, while an element with children opens an
    // unnamed "{\n" object.
    EXPECT_EQ(list.serialize(Syntax::Json), "\"list\":[\n\"a\":\"1\",[\n{\n\"d\":\"2\"}]]");
}

TEST(Element, OnlyTheRootStripsItsOwnTrailingComma)
{
    Element leaf("k", "v,");
    EXPECT_EQ(leaf.serialize(Syntax::Json), "\"k\":\"v,\"");
    Element parent("p");
    // A child's own serialize ends with ","; only the root strips its trailing comma, while a
    // comma inside a value always stays.
    Element& child = parent.appendNew("k", "v");
    EXPECT_TRUE(child.nested());
    EXPECT_EQ(child.serialize(Syntax::Json), "\"k\":\"v\",");
}

}  // namespace
}  // namespace velmora
