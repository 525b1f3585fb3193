/*
 * Builds and parses the HTTP/1.1 opening of a tunnel link. The node sends tunnelOpeningRequest and
 * reads the relay's answer with parseTunnelOpeningResponse. The relay parses the request with
 * parseTunnelOpeningRequest and answers with tunnelAcceptedResponse or tunnelRefusedResponse. Both
 * parsers go through findHead, which waits for the blank line within kMaxOpeningBytes and sets
 * length so the caller knows where frames begin, and then through headLines, which splits the head
 * into lines.
 */
#include "relay/protocol/TunnelOpening.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace velmora::relay {

namespace {

// Casts to unsigned char before std::tolower, which is undefined for negative char values other
// than EOF.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips only spaces and tabs, the whitespace HTTP allows around a header value.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits a complete head (without its blank line) into lines; CRLF ends each line.
std::vector<std::string_view> headLines(std::string_view head)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The loop runs at least once, so even an empty head yields one empty line and callers may
    // take front(); the head never ends in CRLF, since then the blank line would have been found
    // earlier.
    while (start <= head.size()) {
        const std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(head.substr(start));
            break;
        }
        lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Finds the blank line. True with the head (without its blank line) when it is there;
// otherwise result says NeedMore, or Malformed beyond the size cap.
bool findHead(std::string_view bytes, std::string_view& head, OpeningParse& result)
{
    const std::size_t end = bytes.find("\r\n\r\n");
    // With the 8192-byte cap: no blank line and fewer than 8192 bytes gives NeedMore. No blank
    // line within 8192 or more bytes gives Malformed, and so does a blank line whose 4 bytes end
    // past 8192 (end 8190 gives 8194).
    if (end == std::string_view::npos || end + 4 > kMaxOpeningBytes) {
        if (bytes.size() >= kMaxOpeningBytes || end != std::string_view::npos) {
            result.status = OpeningParse::Status::Malformed;
            result.fault = "opening head too large";
        }
        return false;
    }
    head = bytes.substr(0, end);
    result.length = end + 4;
    return true;
}

OpeningParse malformed(const char* fault)
{
    OpeningParse result;
    result.status = OpeningParse::Status::Malformed;
    result.fault = fault;
    return result;
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

}  // namespace

// For node "n1" and host "relay" the lines are GET /n1/ HTTP/1.1, Host: relay, Upgrade:
// velmora-tunnel/1 and Connection: Upgrade, then the blank line.
std::string tunnelOpeningRequest(std::string_view node, std::string_view host)
{
    std::string request = "GET /";
    request.append(node);
    request.append("/ HTTP/1.1\r\nHost: ");
    request.append(host);
    request.append("\r\nUpgrade: ");
    request.append(kTunnelProtocol);
    request.append("\r\nConnection: Upgrade\r\n\r\n");
    return request;
}

std::string tunnelAcceptedResponse()
{
    std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: ";
    response.append(kTunnelProtocol);
    response.append("\r\nConnection: Upgrade\r\n\r\n");
    return response;
}

std::string tunnelRefusedResponse(int status, std::string_view detail)
{
    std::string body(detail);
    body.push_back('\n');
    // Content-Length counts the added newline, so a 12-byte detail gives 13.
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    response.append(body);
    return response;
}

bool isValidNodeName(std::string_view node)
{
    if (node.empty() || node.size() > 64) {
        return false;
    }
    // "." and ".." pass the character check but would act as path segments, so they are refused by
    // name.
    return std::all_of(node.begin(), node.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    }) && node != "." && node != "..";
}

OpeningParse parseTunnelOpeningRequest(std::string_view bytes)
{
    std::string_view head;
    OpeningParse found;
    if (!findHead(bytes, head, found)) {
        return found;
    }
    const std::vector<std::string_view> lines = headLines(head);
    const std::string_view requestLine = lines.front();
    constexpr std::string_view prefix = "GET /";
    constexpr std::string_view suffix = "/ HTTP/1.1";
    // Requiring more than the combined prefix and suffix length keeps the node at least one byte
    // long: "GET /n1/ HTTP/1.1" gives node "n1".
    if (requestLine.size() <= prefix.size() + suffix.size() || !requestLine.starts_with(prefix) ||
        !requestLine.ends_with(suffix)) {
        return malformed("request line is not GET /<node>/ HTTP/1.1");
    }
    const std::string_view node = requestLine.substr(
        prefix.size(), requestLine.size() - prefix.size() - suffix.size());
    if (!isValidNodeName(node)) {
        return malformed("invalid node name");
    }
    bool upgrade = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) {
            return malformed("header line without a colon");
        }
        const std::string_view name = lines[i].substr(0, colon);
        // Each Upgrade line overwrites the flag, so the last one decides.
        if (equalsIgnoringCase(name, "upgrade")) {
            upgrade = equalsIgnoringCase(trim(lines[i].substr(colon + 1)), kTunnelProtocol);
        } else if (equalsIgnoringCase(name, "x-forwarded-for")) {
            // The proxy appends the address it saw: the last entry of the last line.
            const std::string_view value = lines[i].substr(colon + 1);
            // "X-Forwarded-For: A, B" yields "B" after trimming; with no comma the whole value is
            // trimmed and kept.
            const std::size_t comma = value.rfind(',');
            found.forwardedFor = std::string(trim(comma == std::string_view::npos ? value : value.substr(comma + 1)));
        }
    }
    if (!upgrade) {
        return malformed("no Upgrade to the tunnel protocol");
    }
    found.status = OpeningParse::Status::Complete;
    found.node = std::string(node);
    return found;
}

OpeningParse parseTunnelOpeningResponse(std::string_view bytes)
{
    std::string_view head;
    OpeningParse found;
    if (!findHead(bytes, head, found)) {
        return found;
    }
    const std::string_view statusLine = headLines(head).front();
    // "HTTP/1.1 101 ..." : the three digits after the first space.
    constexpr std::string_view version = "HTTP/1.1 ";
    // Needs the version and three more bytes: "HTTP/1.1 101 Switching Protocols" gives 101, and
    // the text after the digits is not read.
    if (!statusLine.starts_with(version) || statusLine.size() < version.size() + 3) {
        return malformed("status line is not HTTP/1.1");
    }
    int code = 0;
    for (std::size_t i = version.size(); i < version.size() + 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(statusLine[i]))) {
            return malformed("status code is not three digits");
        }
        code = code * 10 + (statusLine[i] - '0');
    }
    found.status = OpeningParse::Status::Complete;
    found.statusCode = code;
    return found;
}

}  // namespace velmora::relay
