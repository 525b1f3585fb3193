#include "http/RequestParser.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

HeadParse parseOnce(std::string_view bytes)
{
    return RequestHeadParser().parse(bytes);
}

TEST(RequestHeadParser, RefusesMalformedHeadsByKind)
{
    struct Case {
        std::string bytes;
        HeadFault fault;
    };
    const Case cases[] = {
        {"GARBAGE\r\n\r\n", HeadFault::RequestLine},
        {"GET\r\n\r\n", HeadFault::RequestLine},
        {"GET /\r\n\r\n", HeadFault::RequestLine},
        {"GET / HTTP/2.0\r\n\r\n", HeadFault::RequestLine},
        {"GET / HTTP/1.1 \r\n\r\n", HeadFault::RequestLine},
        {"GET  / HTTP/1.1\r\n\r\n", HeadFault::RequestLine},
        {"GET /a b HTTP/1.1\r\n\r\n", HeadFault::RequestLine},
        {"GET /a\tb HTTP/1.1\r\n\r\n", HeadFault::RequestLine},
        {"G(T / HTTP/1.1\r\n\r\n", HeadFault::RequestLine},
        {"GET /a\nX: y HTTP/1.1\r\n\r\n", HeadFault::RequestLine},
        // The request line is judged as soon as it is complete.
        {"GARBAGE\r\n", HeadFault::RequestLine},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", HeadFault::HeaderLine},
        {"GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", HeadFault::HeaderLine},
        {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", HeadFault::HeaderLine},
        {"GET / HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", HeadFault::HeaderLine},
        {"GET / HTTP/1.1\r\nX: a\nContent-Length: 5\r\n\r\n", HeadFault::HeaderLine},
        {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", HeadFault::HeaderLine},
        {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), HeadFault::HeaderLine},
        {"GET / HTTP/1.1\r\nX: " + std::string(RequestHeadParser::kDefaultMaxBytes, 'a'), HeadFault::TooLarge},
        {"GET / HTTP/1.1\r\nX: " + std::string(RequestHeadParser::kDefaultMaxBytes, 'a') + "\r\n\r\n", HeadFault::TooLarge},
        {"\r\n\r\n\r\n\r\n\r\nGET / HTTP/1.1\r\n\r\n", HeadFault::RequestLine},
    };
    for (const auto& c : cases) {
        const HeadParse result = parseOnce(c.bytes);
        EXPECT_EQ(result.status, HeadParse::Status::Malformed) << c.bytes.substr(0, 60);
        EXPECT_EQ(result.fault, c.fault) << c.bytes.substr(0, 60);
    }
}

TEST(RequestHeadParser, SplitsOnRawBytesAndTrimsValues)
{
    const std::string bytes = "\r\nPUT /a%20b?x=%26 HTTP/1.0\r\nContent-Length:5\r\nX-Pad: \t spaced out \t\r\n"
                              "Authorization: Basic a+b=\r\nDestination: /x%0D%0AY:%20z\r\nEmpty:\r\n\r\nhello";
    const HeadParse result = parseOnce(bytes);
    ASSERT_EQ(result.status, HeadParse::Status::Parsed);
    EXPECT_EQ(result.length, bytes.size() - 5);
    EXPECT_EQ(result.head.methodText, "PUT");
    EXPECT_EQ(result.head.target, "/a%20b?x=%26");
    EXPECT_EQ(result.head.version, "1.0");
    // Names are lower-cased; values keep every byte, "+" and "%" included.
    const std::vector<HeaderField> expected{{"content-length", "5"},
                                            {"x-pad", "spaced out"},
                                            {"authorization", "Basic a+b="},
                                            {"destination", "/x%0D%0AY:%20z"},
                                            {"empty", ""}};
    EXPECT_EQ(result.head.fields, expected);

    EXPECT_EQ(parseOnce("GET / HTTP/1.1\r\nHost: x\r\n").status, HeadParse::Status::Incomplete);
    EXPECT_EQ(parseOnce("FOO / HTTP/1.1\r\n\r\n").status, HeadParse::Status::Parsed);  // unknown methods are not malformed
}

TEST(BodyFraming, OneUnambiguousFramingOrRefusal)
{
    using Kind = BodyFraming::Kind;
    struct Case {
        std::vector<HeaderField> fields;
        Kind kind;
        std::int64_t length;
        HeadFault fault;
    };
    const Case cases[] = {
        {{}, Kind::None, 0, HeadFault::None},
        {{{"content-length", "5"}}, Kind::Length, 5, HeadFault::None},
        {{{"content-length", "0"}}, Kind::Length, 0, HeadFault::None},
        {{{"content-length", "5000000000"}}, Kind::Length, 5000000000, HeadFault::None},
        {{{"transfer-encoding", "Chunked"}}, Kind::Chunked, 0, HeadFault::None},
        {{{"content-length", "5"}, {"content-length", "6"}}, Kind::None, 0, HeadFault::DoubledContentLength},
        {{{"content-length", "7"}, {"content-length", "7"}}, Kind::None, 0, HeadFault::DoubledContentLength},
        {{{"content-length", "abc"}}, Kind::None, 0, HeadFault::BadContentLength},
        {{{"content-length", "-1"}}, Kind::None, 0, HeadFault::BadContentLength},
        {{{"content-length", "+5"}}, Kind::None, 0, HeadFault::BadContentLength},
        {{{"content-length", "5, 5"}}, Kind::None, 0, HeadFault::BadContentLength},
        {{{"content-length", ""}}, Kind::None, 0, HeadFault::BadContentLength},
        {{{"content-length", "99999999999999999999"}}, Kind::None, 0, HeadFault::BadContentLength},
        {{{"content-length", "5"}, {"transfer-encoding", "chunked"}}, Kind::None, 0, HeadFault::LengthWithTransferEncoding},
        {{{"transfer-encoding", "gzip, chunked"}}, Kind::None, 0, HeadFault::UnsupportedTransferEncoding},
        {{{"transfer-encoding", "identity"}}, Kind::None, 0, HeadFault::UnsupportedTransferEncoding},
        {{{"transfer-encoding", "chunked"}, {"transfer-encoding", "chunked"}}, Kind::None, 0,
         HeadFault::UnsupportedTransferEncoding},
    };
    for (const auto& c : cases) {
        const BodyFraming framing = bodyFramingOf(c.fields);
        const std::string label(c.fields.empty() ? std::string_view("(none)") : c.fields.front().value);
        EXPECT_EQ(framing.fault, c.fault) << label;
        EXPECT_EQ(framing.kind, c.kind) << label;
        EXPECT_EQ(framing.length, c.length) << label;
    }
}

TEST(DecodeTarget, EachPartDecodedOnceOnItsOwn)
{
    struct Case {
        std::string target;
        std::string path;
        std::string sessionId;
        std::map<std::string, std::string> params;
    };
    const Case cases[] = {
        // An encoded "&" or "=" stays inside its value; "+" is a space in the query only.
        {"/a%20b?x=1&y=%26&z=a%3Db", "/a b", "", {{"x", "1"}, {"y", "&"}, {"z", "a=b"}}},
        {"/x+y.txt?q=x+y", "/x+y.txt", "", {{"q", "x y"}}},
        {"/C%2B%2B%20notes.txt", "/C++ notes.txt", "", {}},
        {"/a%3Fb.txt", "/a?b.txt", "", {}},
        {"/do?action=vn.file.getList&path=/node/Tom%26Jerry/", "/do", "",
         {{"action", "vn.file.getList"}, {"path", "/node/Tom&Jerry/"}}},
        {"/f;sessid=ABC?k=v", "/f", "ABC", {{"k", "v"}}},
        {"/f;sessid=ABC", "/f", "ABC", {}},
        {"/f%3Bsessid%3DABC", "/f;sessid=ABC", "", {}},  // an encoded mark is part of the name
        {"/?flag", "/", "", {{"", "flag"}}},
        {"/?&&a=1&&a=2&", "/", "", {{"a", "2"}}},
        {"/x?a=b=c", "/x", "", {{"a", "b=c"}}},
        {"/%E6%97%A5", "/\xE6\x97\xA5", "", {}},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        ASSERT_TRUE(decodeTarget(c.target, request)) << c.target;
        EXPECT_EQ(request.uri, c.target);
        EXPECT_EQ(request.path, c.path) << c.target;
        EXPECT_EQ(request.sessionId, c.sessionId) << c.target;
        EXPECT_EQ(request.params, c.params) << c.target;
        EXPECT_EQ(request.query, c.target.find('?') == std::string::npos ? "" : c.target.substr(c.target.find('?') + 1));
    }

    for (const char* refused : {"/node/x%0D%0AContent-Length:%2010%0D%0AX:", "/a%00.txt", "/a%09.txt", "/a%7F",
                                "/a%zz", "/a%4", "/f;sessid=A%0AB", "/?a=%0D", "/?%00=1", "/?a=100%"}) {
        HttpRequest request;
        EXPECT_FALSE(decodeTarget(refused, request)) << refused;
    }
}

// Realistic heads from browsers, command-line and WebDAV clients, fed to the parser in
// every possible split: the result must never depend on how the bytes arrived.
TEST(RequestHeadParser, ParsegrindEverySplitGivesTheSameParse)
{
    const std::string corpus[] = {
        "GET /node/MyStorage/ HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) "
        "Gecko/20100101 Firefox/120.0\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate, br\r\nConnection: keep-alive\r\n"
        "Cookie: sessid=AbCdEfGh12345678\r\nUpgrade-Insecure-Requests: 1\r\nSec-Fetch-Dest: document\r\n"
        "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Site: none\r\nSec-Fetch-User: ?1\r\n\r\n",
        "GET /node/do?action=vn.file.getList&path=%2Fnode%2FMyStorage%2FTom%26Jerry%2F&rformat=JSONP&f=cb HTTP/1.1\r\n"
        "Host: localhost\r\nX-Requested-With: XMLHttpRequest\r\nReferer: http://localhost/node/.auth/main.html\r\n\r\n",
        "PUT /node/MyStorage/x+y.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAuthorization: Basic bWVAZXhhbXBsZS5jb206c2VjcmV0\r\n"
        "User-Agent: curl/7.88.1\r\nAccept: */*\r\nContent-Length: 5\r\n\r\nhello",
        "PUT /node/MyStorage/big.bin HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
        "5\r\nhello\r\n0\r\n\r\n",
        "PROPFIND /node/MyStorage/win%20dir HTTP/1.1\r\nCache-Control: no-cache\r\nConnection: Keep-Alive\r\n"
        "User-Agent: Microsoft-WebDAV-MiniRedir/10.0.19045\r\nDepth: 1\r\ntranslate: f\r\nContent-Length: 0\r\n"
        "Host: 192.168.1.20:8080\r\n\r\n",
        "PROPFIND /node/MyStorage/ HTTP/1.1\r\nHost: h\r\nUser-Agent: gvfs/1.50.3\r\nDepth: 1\r\n"
        "Content-Type: application/xml\r\nContent-Length: 120\r\nAccept-Encoding: gzip, deflate\r\n\r\n",
        "PROPFIND /node/MyStorage/Documents/ HTTP/1.1\r\nHost: mac.local:8080\r\nAccept: */*\r\n"
        "Content-Type: text/xml\r\nDepth: 0\r\nBrief: t\r\nUser-Agent: WebDAVFS/3.0.0 (03008000) Darwin/22.6.0 (x86_64)\r\n"
        "Content-Length: 179\r\nConnection: keep-alive\r\n\r\n",
        "LOCK /node/MyStorage/report.docx HTTP/1.1\r\nUser-Agent: Microsoft Office Word 2014\r\nTimeout: Second-3600\r\n"
        "If: (<opaquelocktoken:1234-abcd>)\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: 231\r\n"
        "Host: h\r\n\r\n",
        "MOVE /node/MyStorage/old%20name.txt HTTP/1.1\r\nHost: h\r\nDestination: http://h/node/MyStorage/new%20name.txt\r\n"
        "Overwrite: F\r\nUser-Agent: cadaver/0.24 neon/0.32.5\r\nContent-Length: 0\r\n\r\n",
        "POST /node/MyStorage/ HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=----a+b/c'd\r\n"
        "Content-Length: 400\r\nOrigin: http://h\r\n\r\n",
        "GET /node/MyStorage/a.txt;sessid=AbCdEfGh12345678 HTTP/1.0\r\n\r\n",
        "OPTIONS / HTTP/1.1\r\nHost: h\r\nUser-Agent: rclone/v1.60.1\r\nContent-Length:0\r\n\r\n",
        // A pipelined pair.
        "GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n",
        // Refused heads refuse the same way in every split.
        "GET /x%0D%0AContent-Length:%2010 HTTP/1.1\r\nHost: h\r\nNo colon here\r\n\r\n",
        "GARBAGE\r\n\r\n",
    };
    for (const std::string& bytes : corpus) {
        const HeadParse whole = parseOnce(bytes);
        ASSERT_NE(whole.status, HeadParse::Status::Incomplete) << bytes;
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            RequestHeadParser parser;
            const HeadParse first = parser.parse(std::string_view(bytes).substr(0, cut));
            if (first.status != HeadParse::Status::Incomplete) {
                // Only a finished head or a refusal may be decided before every byte is in.
                EXPECT_EQ(first.status, whole.status) << cut << " " << bytes;
                EXPECT_EQ(first.fault, whole.fault) << cut << " " << bytes;
                EXPECT_TRUE(whole.status == HeadParse::Status::Malformed || cut >= whole.length) << cut << " " << bytes;
                continue;
            }
            const HeadParse second = parser.parse(bytes);
            EXPECT_EQ(second.status, whole.status) << cut << " " << bytes;
            EXPECT_EQ(second.fault, whole.fault) << cut << " " << bytes;
            EXPECT_EQ(second.length, whole.length) << cut << " " << bytes;
            EXPECT_EQ(second.head, whole.head) << cut << " " << bytes;
        }
        // One byte at a time, with the parser resuming where it stopped.
        RequestHeadParser parser;
        HeadParse trickled;
        for (std::size_t size = 1; size <= bytes.size(); ++size) {
            trickled = parser.parse(std::string_view(bytes).substr(0, size));
            if (trickled.status != HeadParse::Status::Incomplete)
                break;
        }
        EXPECT_EQ(trickled.status, whole.status) << bytes;
        EXPECT_EQ(trickled.head, whole.head) << bytes;
        EXPECT_EQ(trickled.length, whole.length) << bytes;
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

}  // namespace
}  // namespace velmora
