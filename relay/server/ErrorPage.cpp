/*
 * Builds complete HTTP/1.1 responses the relay writes itself: an HTML error page and a plain-text
 * health answer, each with an exact Content-Length and Connection: close.
 */
#include "relay/server/ErrorPage.h"

namespace velmora::relay {

namespace {

// Any status not listed gets the reason "Error", so the status line still has a reason phrase.
const char* reasonOf(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

}  // namespace

std::string relayErrorPage(int status, std::string_view detail)
{
    const std::string title = std::to_string(status) + " " + reasonOf(status);
    // detail is the relay's own text, never the client's, so it needs no escaping.
    const std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                             "</title></head>\n<body><h1>" + title + "</h1>\n<p>" + std::string(detail) +
                             "</p></body></html>\n";
    // Content-Length counts the bytes of body; relayErrorPage(404, ...) for example starts with
    // "HTTP/1.1 404 Not Found".
    return "HTTP/1.1 " + title + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

std::string relayStatusPage(bool healthy, std::size_t nodes)
{
    // For a healthy relay with 3 nodes the body is "ok nodes=3\n", 11 bytes, so Content-Length is
    // 11.
    const std::string body = std::string(healthy ? "ok" : "leaving") + " nodes=" + std::to_string(nodes) + "\n";
    return std::string(healthy ? "HTTP/1.1 200 OK" : "HTTP/1.1 503 Service Unavailable") +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace velmora::relay
