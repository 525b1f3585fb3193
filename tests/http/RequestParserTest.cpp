#include "http/RequestParser.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(PercentDecodeHead, DecodesBytesAndDropsControlValues)
{
    struct Case {
        std::string raw;
        std::string decoded;
    };
    const Case cases[] = {
        {"a+b", "a b"},
        {"%41%42", "AB"},
        {"x%00%09y", "xy"},             // values below 0x0A vanish
        {"%0D%0A", "\r\n"},             // a real line break
        {"%zz!", "!"},                  // invalid digits count as 0
        {"%u4E00", "E00"},              // "%u4" is the value 4, which vanishes
        {"%e3%81%82", "\xE3\x81\x82"},  // UTF-8 bytes come through as one character
        {"ab\0cd", "ab"},               // decoding stops at a zero byte
        {"%ff", "\xEF\xBF\xBD"},        // invalid UTF-8 becomes U+FFFD
        {"end%4", "end@"},              // cut-short sequence: the missing digit counts as 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(percentDecodeHead(c.raw), c.decoded) << c.raw;
    EXPECT_EQ(percentDecodeHead(std::string_view("ab\0cd", 5)), "ab");
}

TEST(ParseRequestLine, MethodAndTarget)
{
    struct Case {
        std::string head;
        std::string method;
        std::string target;
    };
    const Case cases[] = {
        {"GET /node/a HTTP/1.1\r\n\r\n", "GET", "/node/a"},
        {"FOO / HTTP/1.1\r\n\r\n", "FOO", "/"},
        {"GET /no-version\r\n\r\n", "GET", ""},
        {"GARBAGE\r\n\r\n", "GARBAGE", ""},
        {"GET /a b HTTP/1.0\r\n\r\n", "GET", "/a b"},
    };
    for (const auto& c : cases) {
        const RequestLine line = parseRequestLine(c.head);
        EXPECT_EQ(line.methodText, c.method) << c.head;
        EXPECT_EQ(line.rawTarget, c.target) << c.head;
    }
}

TEST(MethodCodes, ExactUpperCaseOnly)
{
    EXPECT_EQ(methodCodeFor("GET"), MethodCode::Get);
    EXPECT_EQ(methodCodeFor("PROPFIND"), MethodCode::Propfind);
    EXPECT_EQ(methodCodeFor("UNLOCK"), MethodCode::Unlock);
    EXPECT_EQ(methodCodeFor("get"), MethodCode::Unknown);
    EXPECT_EQ(methodCodeFor("FOO"), MethodCode::Unknown);
    EXPECT_EQ(methodCodeFor(""), MethodCode::Unknown);
}

TEST(ParseHeaderLines, LowerCaseNamesAndValueAfterColonSpace)
{
    const auto fields = parseHeaderLines("GET / HTTP/1.1\r\nContent-Type: text/plain\r\nName:value\r\nNoColon\r\n"
                                         "Empty:\r\nX-A: 1\r\nx-a: 2\r\n\r\n");
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"content-type", "text/plain"}));
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"name", "alue"}));  // one space is assumed
    EXPECT_EQ(fields[2], (std::pair<std::string, std::string>{"empty", ""}));
    EXPECT_EQ(fields[3].second, "1");
    EXPECT_EQ(fields[4].second, "2");
}

TEST(SplitTarget, PathQuerySessionAndParameters)
{
    struct Case {
        std::string target;
        std::string path;
        std::string query;
        std::string sessionId;
        std::map<std::string, std::string> params;
    };
    const Case cases[] = {
        // "%26" was decoded before the split, so it splits like a literal "&".
        {"/a b?x=1&y=&", "/a b", "x=1&y=&", "", {{"x", "1"}, {"y", ""}}},
        {"/f;sessid=ABC?k=v", "/f", "k=v", "ABC", {{"k", "v"}}},
        {"/f;sessid=ABC", "/f", "", "ABC", {}},
        // A session mark inside the query carries no session; only the mark is removed.
        {"/f?k=v;sessid=ABC", "/f", "k=vABC", "", {{"k", "vABC"}}},
        {"/?flag", "/", "flag", "", {{"", "flag"}}},
        {"/?&&a=1&&a=2&", "/", "&&a=1&&a=2&", "", {{"a", "2"}}},
        {"/x?a=b=c", "/x", "a=b=c", "", {{"a", "b=c"}}},
        {"", "", "", "", {}},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        splitTarget(c.target, request);
        EXPECT_EQ(request.uri, c.target);
        EXPECT_EQ(request.path, c.path) << c.target;
        EXPECT_EQ(request.query, c.query) << c.target;
        EXPECT_EQ(request.sessionId, c.sessionId) << c.target;
        EXPECT_EQ(request.params, c.params) << c.target;
    }
}

}  // namespace
}  // namespace velmora
