/*
 * Checks how the response writer builds a head. composeHead writes the status line, then the
 * header fields in HeaderMap bucket order, then a blank line and the body, and setHeader strips
 * line breaks from values. The file also pins the text for each tested status code, HTTP date
 * formatting and parsing, the shape of formatLocalDate, and how mimeTypeFor picks a type from a
 * file extension. Each test builds an HttpResponse with setDefaultHeaders and the set* helpers
 * before composing it, and masks the Date value because it follows the clock.
 */
#include "http/HttpDate.h"
#include "http/MimeTypes.h"
#include "http/ResponseWriter.h"

#include <gtest/gtest.h>

#include <cctype>

namespace velmora {
namespace {

// Removes the "Date: ..." line, whose value changes every second.
std::string withoutDate(std::string text)
{
    // Each match becomes "Date: *\r\n", which is 9 characters long. Moving start past it makes the
    // next find resume after the mask, so the inserted "Date: " is never matched again and the
    // loop ends.
    for (auto start = text.find("Date: "); start != std::string::npos; start = text.find("Date: ", start)) {
        const auto end = text.find("\r\n", start);
        // The length end + 2 - start covers the value and its CRLF. If no CRLF follows, npos
        // replaces everything up to the end of the text.
        text.replace(start, end == std::string::npos ? std::string::npos : end + 2 - start, "Date: *\r\n");
        start += 9;
    }
    return text;
}

// The order follows bucketOf: Connection and Server are in bucket 1, Content-Type and
// Content-Length in bucket 9, and Date in bucket 14. With no body, the defaults give status 200
// and a length of 0.
TEST(ComposeHead, DefaultHeadersInBucketOrder)
{
    HttpResponse response;
    setDefaultHeaders(response);
    EXPECT_EQ(withoutDate(composeHead("1.0", response)),
              "HTTP/1.0 200 OK\r\n"
              "Connection: Keep-Alive\r\n"
              "Server: VelmoraDesktop/0.1\r\n"
              "Content-Type: text/html\r\n"
              "Content-Length: 0\r\n"
              "Date: *\r\n"
              "\r\n");
}

// Accept-Ranges is added after the defaults and still prints ahead of Connection and Server in
// bucket 1. Last-Modified is set after Location, and both are in bucket 15, yet it prints first.
// After the second setDefaultHeaders, Content-Type and Content-Length keep the values from
// setContentType, setCharset and setBody.
TEST(ComposeHead, LaterInsertedNameOfABucketComesFirstAndReplacingKeepsPlace)
{
    HttpResponse response;
    setDefaultHeaders(response);
    setHeader("Accept-Ranges", response, "bytes");
    setHeader("Location", response, "/x");
    setHeader("Last-Modified", response, "then");
    setContentType(response, "text/xml");
    setCharset(response, "UTF-8");
    setBody("<a/>", response);
    setDefaultHeaders(response);  // values replaced, positions kept
    EXPECT_EQ(withoutDate(composeHead("1.1", response)),
              "HTTP/1.1 200 OK\r\n"
              "Accept-Ranges: bytes\r\n"
              "Connection: Keep-Alive\r\n"
              "Server: VelmoraDesktop/0.1\r\n"
              "Content-Type: text/xml; charset=UTF-8\r\n"
              "Content-Length: 4\r\n"
              "Date: *\r\n"
              "Last-Modified: then\r\n"
              "Location: /x\r\n"
              "\r\n<a/>");
}

// These bucket numbers fix the order in which composeHead prints the fields, so moving a name to
// another bucket changes every head that uses it.
TEST(HeaderMap, BucketsOfTheNamesInUse)
{
    const std::pair<const char*, std::size_t> cases[] = {
        {"Server", 1}, {"Connection", 1}, {"Accept-Ranges", 1}, {"Content-Disposition", 1},
        {"Cache-Control", 2}, {"WWW-Authenticate", 4}, {"Set-Cookie", 4}, {"Allow", 5},
        {"Content-Length", 9}, {"Content-Type", 9}, {"Pragma", 11}, {"MS-Author-Via", 13},
        {"Date", 14}, {"Last-Modified", 15}, {"Location", 15},
    };
    for (const auto& [name, bucket] : cases)
        EXPECT_EQ(HeaderMap::bucketOf(name), bucket) << name;
}

// Setting the same name forty times must still leave only the last value, "39", for find to
// return.
TEST(HeaderMap, ClearedMapIsReusedAndRemovedFieldsAreGone)
{
    HeaderMap headers;
    headers.set("Location", "/first");
    for (int round = 0; round < 40; ++round)
        headers.set("Date", std::to_string(round));  // replaced values pile up in the text
    headers.set("Server", "s");
    EXPECT_EQ(headers.find("Date"), "39");
    // remove reports true only when the name was present, so a second remove of the same name
    // returns false.
    EXPECT_TRUE(headers.remove("Location"));
    EXPECT_FALSE(headers.remove("Location"));
    std::string composed;
    // forEach walks the fields in bucket order, so Server (bucket 1) comes before Date (bucket 14)
    // even though Date was set first.
    headers.forEach([&](std::string_view name, std::string_view value) {
        composed += std::string(name) + "=" + std::string(value) + ";";
    });
    EXPECT_EQ(composed, "Server=s;Date=39;");

    // After clear, the map is empty, old names are gone, and new sets work on the same object.
    headers.clear();
    EXPECT_TRUE(headers.empty());
    EXPECT_FALSE(headers.find("Server"));
    headers.set("Pragma", "no-cache");
    EXPECT_EQ(headers.find("Pragma"), "no-cache");
}

// setHeader drops the CR and LF from the value. The embedded text therefore stays part of a single
// Location line, and the head holds exactly one field.
TEST(SetHeader, LineBreaksNeverReachTheHead)
{
    HttpResponse response;
    setHeader("Location", response, "http://evil/\r\nSet-Cookie: x=1");
    EXPECT_EQ(composeHead("1.1", response), "HTTP/1.1 200 OK\r\nLocation: http://evil/Set-Cookie: x=1\r\n\r\n");
}

// 599 has no text of its own and falls back to "Unknown Status". Non-standard wordings and
// lowercase letters are pinned exactly as written.
TEST(StatusLine, EveryCodeWithItsOwnText)
{
    const std::pair<int, const char*> cases[] = {
        {100, " 100 Continue"}, {200, " 200 OK"}, {201, " 201 Created"}, {204, " 204 No Content"},
        {206, " 206 Partial content"}, {207, " 207 Multi-Status"}, {301, " 301 Moved Permanently"},
        {400, " 400 Bad Request"}, {401, " 401 Authorization Required"}, {403, " 403 Forbidden"},
        {404, " 404 Not Found"}, {405, " 405 Method Not Allowed"}, {406, " 406 Not Acceptable"},
        {412, " 412 Precondition Failed"}, {416, " 416 Requested range not satisfiable"},
        {423, " 423 Locked"}, {500, " 500 Internal Server Error"}, {501, " 501 Not Implemented"},
        {503, " 503 Service Unavailable"}, {599, " 599 Unknown Status"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(statusLine("1.1", code), std::string("HTTP/1.1") + text + "\r\n");
}

TEST(Dates, HttpDateOfAKnownDayAndLocalDateShape)
{
    EXPECT_EQ(formatHttpDate(1199145600), "Tue, 01 Jan 2008 00:00:00 GMT");
    EXPECT_EQ(formatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(parseHttpDate("Tue, 01 Jan 2008 00:00:00 GMT"), 1199145600);
    // parseHttpDate returns -1 for text it cannot parse.
    EXPECT_EQ(parseHttpDate("yesterday"), -1);
    // "Sat, 12 Dec 2026 23:20:00 JST"
    const std::string local = formatLocalDate();
    // ASSERT stops the test here, so the substr calls and index checks below never run on a string
    // that is too short.
    ASSERT_EQ(local.size(), 29u);
    EXPECT_EQ(local.substr(3, 2), ", ");
    EXPECT_EQ(local.substr(25), " JST");
    // These indexes are the two day digits, the four year digits, and the hour, minute and second
    // pairs of the 29-character form.
    for (const std::size_t digit : {5u, 6u, 12u, 13u, 14u, 15u, 17u, 18u, 20u, 21u, 23u, 24u})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(local[digit]))) << local;
}

// Matching is case-insensitive, as JPG and Css show. "a.sj" maps like "a.js", so letter order in
// the extension does not matter. An empty extension, no dot at all, and the unmapped last
// extension "gz" all fall back to application/octet-stream.
TEST(MimeTypeFor, SumOfTheExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"a.png", "image/png"}, {"a.wma", "audio/x-ms-wma"},
        {"a.Css", "text/css"}, {"a.htm", "text/html"}, {"a.html", "text/html"}, {"a.js", "text/javascript"},
        {"a.sj", "text/javascript"}, {"a.gif", "image/gif"}, {"a.doc", "application/vnd.ms-word"},
        {"a.pdf", "application/pdf"}, {"a.mid", "audio/midi"}, {"a.txt", "text/plain"}, {"a.zip", "application/x-zip-compressed"},
        {"a.mp3", "audio/mpeg"}, {"a.3gp", "video/3gpp"}, {"a.", "application/octet-stream"},
        {"noext", "application/octet-stream"}, {"a.tar.gz", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(mimeTypeFor(name), type) << name;
}

}  // namespace
}  // namespace velmora
