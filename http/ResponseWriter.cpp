/*
 * Builds HTTP responses: setters fill an HttpResponse field by field, setDefaultHeaders turns its
 * length, type and charset into header fields, and appendHeadLines writes the status line, every
 * header and the blank line into one string. Header values set through setHeader lose every CR and
 * LF. The setters only record values, so setBody or any change to contentType and charset must
 * come before setDefaultHeaders, which reads them once. resetResponse returns a response to its
 * defaults between the answers of one kept-alive connection.
 */
#include "http/ResponseWriter.h"

#include "http/HttpDate.h"

#include <algorithm>
#include <charconv>

namespace velmora {

void setContentType(HttpResponse& response, std::string_view type)
{
    response.contentType = type;
    // The flag records that a handler chose a type; resetResponse clears it again.
    response.typeSet = true;
}

void setCharset(HttpResponse& response, std::string_view charset)
{
    response.charset = charset;
    response.charsetSet = true;
}

void setHeader(std::string_view name, HttpResponse& response, std::string_view value)
{
    // A plain loop: find_first_of would search the two-byte set once per character.
    if (std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; })) {
        response.headers.set(name, value);
        return;
    }
    // A copy is made only when a CR or LF is present, so "a\r\nb" is stored as "ab"; the common
    // case sets the view as it is.
    std::string clean(value);
    clean.erase(std::remove_if(clean.begin(), clean.end(), [](char c) { return c == '\r' || c == '\n'; }), clean.end());
    response.headers.set(name, clean);
}

void setBody(const std::string& body, HttpResponse& response)
{
    response.body = body;
    // Content-Length is written from this field by setDefaultHeaders, so a body set after that
    // call leaves the old length in the head.
    response.contentLength = static_cast<std::int64_t>(body.size());
}

void setDefaultHeaders(HttpResponse& response)
{
    setHeader("Date", response, formatLocalDate());
    char length[24];
    // 24 bytes hold any 64-bit value in decimal, sign included, so to_chars cannot run out of room
    // here.
    const auto lengthEnd = std::to_chars(length, length + sizeof length, response.contentLength).ptr;
    response.headers.set("Content-Length", std::string_view(length, static_cast<std::size_t>(lengthEnd - length)));
    response.headers.set("Server", kServerName);
    response.headers.set("Connection", "Keep-Alive");
    // Without a charset the type goes out alone; with one, "text/html" and "utf-8" become
    // "text/html; charset=utf-8".
    if (response.charset.empty())
        setHeader("Content-Type", response, response.contentType);
    else
        setHeader("Content-Type", response, response.contentType + "; charset=" + response.charset);
}

void setNoCacheHeaders(HttpResponse& response)
{
    setHeader("Pragma", response, "no-cache");
    setHeader("Cache-Control", response, "private, max-age=0, no-cache");
}

void resetResponse(HttpResponse& response)
{
    // Field by field rather than from a fresh response, so that the header block and a
    // small body keep their memory for the connection's next answer; a larger body (a
    // long listing) gives its memory back, so that many kept-alive connections do not
    // each hold on to their largest answer.
    static constexpr std::size_t kKeptBodyCapacity = 16 * 1024;
    // A default-constructed response supplies the initial values, so the defaults are written only
    // once, in HttpResponse itself.
    const HttpResponse initial;
    response.status = initial.status;
    response.contentLength = initial.contentLength;
    response.contentType = initial.contentType;
    response.charset.clear();
    response.headers.clear();
    response.headSent = false;
    // Swapping with a temporary hands the large buffer to it and frees it at the end of the
    // statement, while clear() keeps the capacity for reuse.
    if (response.body.capacity() > kKeptBodyCapacity)
        std::string().swap(response.body);
    else
        response.body.clear();
    response.charsetSet = false;
    response.typeSet = false;
    response.refusal.clear();
}

namespace {

// Reason phrases as this server has always written them; codes that older clients never
// saw from it use the standard phrases.
const char* reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Authorization Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested range not satisfiable";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return nullptr;
    }
}

}  // namespace

namespace {

void appendStatusLine(std::string& out, std::string_view version, int status)
{
    const char* reason = reasonPhrase(status);
    char code[16];
    const auto codeEnd = std::to_chars(code, code + sizeof code, status).ptr;
    out += "HTTP/";
    out += version;
    out += ' ';
    out.append(code, static_cast<std::size_t>(codeEnd - code));
    out += ' ';
    // A code with no phrase in the table still gets a complete line, for example "HTTP/1.1 599
    // Unknown Status".
    out += reason ? reason : "Unknown Status";
    out += "\r\n";
}

}  // namespace

std::string statusLine(std::string_view version, int status)
{
    std::string line;
    appendStatusLine(line, version, status);
    return line;
}

void appendHeadLines(std::string& out, std::string_view version, HttpResponse& response)
{
    // Only an existing Connection field is replaced with "close"; an interim 100 answer never
    // carries it, since the connection goes on after it.
    if (response.closesConnection && response.status != 100 && response.headers.find("Connection"))
        response.headers.set("Connection", "close");
    // 48 bytes cover the status line and the final blank line for a version like "1.1": the
    // longest phrase gives 13 + 31 + 2 = 46 bytes, plus 2; each header adds 4 for ": " and CRLF.
    std::size_t size = out.size() + 48;
    response.headers.forEach([&size](std::string_view name, std::string_view value) { size += name.size() + value.size() + 4; });
    out.reserve(size);
    appendStatusLine(out, version, response.status);
    response.headers.forEach([&out](std::string_view name, std::string_view value) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    });
    out += "\r\n";
}

std::string composeHeadLines(std::string_view version, HttpResponse& response)
{
    std::string head;
    appendHeadLines(head, version, response);
    return head;
}

std::string composeHead(std::string_view version, HttpResponse& response)
{
    std::string answer;
    // 256 bytes are set aside for the head beside the body, so in the usual case both fit in one
    // allocation.
    answer.reserve(response.body.size() + 256);
    appendHeadLines(answer, version, response);
    answer += response.body;
    return answer;
}

}  // namespace velmora
