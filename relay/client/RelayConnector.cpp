/*
 * Brings a node's link from nothing to the start of the framed tunnel. open parses the broker
 * address, connects TLS, sends the upgrade request naming the node, and reads until the relay's
 * answer head is complete. A 101 with the expected Upgrade value returns the bytes that followed
 * the head. Any other status becomes a relay error code, with detail built from the status line
 * and the start of the refusal body. parseBroker and codeForRefusal are static helpers that open
 * uses and that also work on their own.
 */
#include "relay/client/RelayConnector.h"

#include "relay/client/CorvaneError.h"
#include "relay/protocol/TunnelOpening.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace velmora::relay {

namespace {

// Reading of a refusal body stops once this much has been collected or the connection ends.
constexpr std::size_t kMaxRefusalBody = 4096;

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value of header name (lower case) in head, or empty text.
std::string headerValue(const std::string& head, const std::string& name)
{
    // Starts at the first line break, so the status line is never taken for a header.
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", at + 2);
        // The last line may lack a trailing CRLF; it then runs to the end of head.
        const std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        const std::size_t colon = line.find(':');
        // Names are compared in lower case, so callers must pass name already lowered; the first
        // matching header wins.
        if (colon != std::string::npos && lowerCase(line.substr(0, colon)) == name) {
            std::size_t begin = colon + 1;
            // Leading and trailing spaces and tabs are trimmed, so "Upgrade:  x\t" gives "x".
            while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t'))
                ++begin;
            std::size_t last = line.size();
            while (last > begin && (line[last - 1] == ' ' || line[last - 1] == '\t'))
                --last;
            return line.substr(begin, last - begin);
        }
        at = end;
    }
    return {};
}

}  // namespace

std::optional<RelayConnector::Endpoint> RelayConnector::parseBroker(const std::string& broker)
{
    std::string host;
    std::string_view portText;
    // A bracketed host such as [::1]:443 takes the text between the brackets as host and
    // everything after "]:" as the port.
    if (!broker.empty() && broker.front() == '[') {
        const std::size_t close = broker.find("]:");
        if (close == std::string::npos)
            return std::nullopt;
        host = broker.substr(1, close - 1);
        portText = std::string_view(broker).substr(close + 2);
    } else {
        // Otherwise the last colon splits host from port: "relay.local:443" gives host
        // "relay.local" and port 443.
        const std::size_t colon = broker.rfind(':');
        if (colon == std::string::npos)
            return std::nullopt;
        host = broker.substr(0, colon);
        portText = std::string_view(broker).substr(colon + 1);
        if (host.find(':') != std::string::npos)
            return std::nullopt;  // an IPv6 address must be bracketed
    }
    // Only letters, digits and the characters ".", "-", ":" and "_" are allowed, which rules out
    // spaces, slashes and so paths.
    const bool hostSound = !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '_';
    });
    unsigned port = 0;
    // The whole port text must be a number: "443x" leaves end short of the text and fails, as do
    // an empty port, 0 and anything above 65535.
    const auto [end, failure] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (!hostSound || portText.empty() || failure != std::errc() || end != portText.data() + portText.size()
        || port == 0 || port > 65535)
        return std::nullopt;
    return Endpoint{host, static_cast<std::uint16_t>(port)};
}

int RelayConnector::codeForRefusal(int status, const std::string& body)
{
    switch (status) {
    // 401, 403 and 404 all map to an authentication failure, and any status not listed maps to the
    // internal-error code.
    case 400:
        return CV_ERROR_INPUT_VALUE;
    case 401:
    case 403:
    case 404:
        return CV_ERROR_AUTH;
    case 503:
        // A relay that drains says so; any other 503 means it is too busy now.
        return lowerCase(body).find("drain") != std::string::npos ? CV_ERROR_MAINTENANCE : CV_ERROR_RESOURCE_BUSY;
    default:
        return CV_ERROR_SRV_INNTERNALERR;
    }
}

int RelayConnector::open(const Settings& settings, TlsConnection& connection, std::string& leftover,
                         std::string& detail)
{
    const auto endpoint = parseBroker(settings.broker);
    if (!endpoint) {
        detail = "malformed relay address \"" + settings.broker + "\" (host:port expected)";
        return CV_ERROR_BROKER_URI;
    }
    TlsConnection::Settings tls;
    tls.host = endpoint->host;
    tls.port = endpoint->port;
    tls.caFile = settings.caFile;
    tls.noDelay = settings.noDelay;
    tls.keepAlive = settings.keepAlive;
    tls.timeout = settings.timeout;
    if (const int code = connection.connect(tls, detail); code != CV_ERROR_SUCCESS)
        return code;

    // An IPv6 host goes back into brackets for the Host header.
    const std::string hostHeader =
        endpoint->host.find(':') != std::string::npos ? "[" + endpoint->host + "]" : endpoint->host;
    const std::string request = tunnelOpeningRequest(settings.nodeName, hostHeader);
    if (!connection.writeAll(request.data(), request.size())) {
        detail = "connection lost while opening the tunnel";
        return CV_ERROR_SESSION_ERROR;
    }

    std::string received;
    OpeningParse answer;
    char buffer[4096];
    // Reads 4096-byte chunks until the parser has a whole head; a closed or failed read before
    // that ends the attempt.
    while ((answer = parseTunnelOpeningResponse(received)).status == OpeningParse::Status::NeedMore) {
        const ssize_t count = connection.readSome(buffer, sizeof buffer);
        if (count <= 0) {
            detail = "connection lost before the relay answered";
            return CV_ERROR_SESSION_ERROR;
        }
        received.append(buffer, static_cast<std::size_t>(count));
    }
    if (answer.status == OpeningParse::Status::Malformed) {
        detail = std::string("the relay's answer to the opening request is not HTTP: ") + answer.fault;
        return CV_ERROR_SRV_INNTERNALERR;
    }
    // answer.length is the head's size. Bytes past it are tunnel frames after a 101, or the
    // refusal body otherwise.
    const std::string head = received.substr(0, answer.length);
    std::string rest = received.substr(answer.length);
    const int status = answer.statusCode;
    if (status == 101) {
        // The Upgrade value is compared case-insensitively against kTunnelProtocol; a 101 to
        // another protocol counts as a version mismatch.
        if (lowerCase(headerValue(head, "upgrade")) != kTunnelProtocol) {
            detail = "the relay switched to another protocol";
            return CV_ERROR_CV_VERSION;
        }
        // The leftover must reach the frame reader, or frames the relay sent together with the 101
        // would be lost.
        leftover = std::move(rest);
        return CV_ERROR_SUCCESS;
    }

    // The refusal's short body says why; read what arrives of it before the close.
    while (rest.size() < kMaxRefusalBody) {
        const ssize_t count = connection.readSome(buffer, sizeof buffer);
        if (count <= 0)
            break;
        // Each read adds up to 4096 bytes, so rest can end somewhat past kMaxRefusalBody.
        rest.append(buffer, static_cast<std::size_t>(count));
    }
    const std::size_t lineEnd = head.find("\r\n");
    // Offset 9 skips a status line's version and space, as in "HTTP/1.1 ", leaving text such as
    // "503 Service Unavailable".
    detail = "the relay refused the tunnel: " + head.substr(9, lineEnd - 9);
    // Only the body's first line, cut to 200 characters, goes into detail; when there is no
    // newline, find's npos is cut to 200 by min.
    if (!rest.empty())
        detail += " (" + rest.substr(0, std::min<std::size_t>(rest.find('\n'), 200)) + ")";
    return codeForRefusal(status, rest);
}

}  // namespace velmora::relay
