#include "http/ResponseWriter.h"

#include "http/HttpDate.h"

#include <algorithm>
#include <cstdio>

namespace velmora {

void setContentType(HttpResponse& response, const std::string& type)
{
    response.contentType = type;
    response.typeSet = true;
}

void setCharset(HttpResponse& response, const std::string& charset)
{
    response.charset = charset;
    response.charsetSet = true;
}

void setHeader(const std::string& name, HttpResponse& response, const std::string& value)
{
    if (value.find_first_of("\r\n") == std::string::npos) {
        response.headers.set(name, value);
        return;
    }
    std::string clean = value;
    clean.erase(std::remove_if(clean.begin(), clean.end(), [](char c) { return c == '\r' || c == '\n'; }), clean.end());
    response.headers.set(name, clean);
}

void setBody(const std::string& body, HttpResponse& response)
{
    response.body = body;
    response.contentLength = static_cast<std::int64_t>(body.size());
}

void setDefaultHeaders(HttpResponse& response)
{
    setHeader("Date", response, formatLocalDate());
    setHeader("Content-Length", response, std::to_string(response.contentLength));
    setHeader("Server", response, kServerName);
    setHeader("Connection", response, "Keep-Alive");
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
    OutputStream* stream = response.stream;
    const bool closesConnection = response.closesConnection;
    response = HttpResponse{};
    response.stream = stream;
    response.closesConnection = closesConnection;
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

std::string statusLine(const std::string& version, int status)
{
    const char* reason = reasonPhrase(status);
    char line[96];
    std::snprintf(line, sizeof line, " %d %s\r\n", status, reason ? reason : "Unknown Status");
    return "HTTP/" + version + line;
}

std::string composeHeadLines(const std::string& version, HttpResponse& response)
{
    if (response.closesConnection && response.status != 100 && response.headers.find("Connection"))
        response.headers.set("Connection", "close");
    std::string head = statusLine(version, response.status);
    response.headers.forEach([&](const std::string& name, const std::string& value) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    });
    head += "\r\n";
    response.headText = head;
    return head;
}

std::string composeHead(const std::string& version, HttpResponse& response)
{
    return composeHeadLines(version, response) + response.body;
}

}  // namespace velmora
