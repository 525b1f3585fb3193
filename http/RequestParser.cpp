#include "http/RequestParser.h"

#include "core/Text.h"

namespace velmora {

std::string percentDecodeHead(std::string_view bytes)
{
    std::string decoded;
    decoded.reserve(bytes.size());
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        const char byte = bytes[index];
        if (byte == '\0')
            break;
        if (byte == '+') {
            decoded += ' ';
        } else if (byte == '%') {
            // A sequence cut short by the end (or by a zero byte) reads the missing digits as 0.
            const char high = index + 1 < bytes.size() ? bytes[index + 1] : '\0';
            const char low = high != '\0' && index + 2 < bytes.size() ? bytes[index + 2] : '\0';
            const int value = 16 * text::hexDigitValue(high) + text::hexDigitValue(low);
            if (value >= 0x0A)
                decoded += static_cast<char>(value);
            if (high == '\0')
                break;
            index += 1;
            if (low == '\0')
                break;
            index += 1;
        } else {
            decoded += byte;
        }
    }
    return text::sanitizeUtf8(decoded);
}

RequestLine parseRequestLine(const std::string& head)
{
    RequestLine line;
    const auto lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto space = requestLine.find(' ');
    line.methodText = requestLine.substr(0, space);
    if (space == std::string::npos)
        return line;
    const auto version = requestLine.find(" HTTP/1", space + 1);
    if (version != std::string::npos)
        line.rawTarget = requestLine.substr(space + 1, version - space - 1);
    return line;
}

std::vector<std::pair<std::string, std::string>> parseHeaderLines(const std::string& head)
{
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t lineStart = head.find("\r\n");
    while (lineStart != std::string::npos) {
        lineStart += 2;
        const auto lineEnd = head.find("\r\n", lineStart);
        const std::string_view line(head.data() + lineStart,
                                    (lineEnd == std::string::npos ? head.size() : lineEnd) - lineStart);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string_view();
            fields.emplace_back(text::toLower(line.substr(0, colon)), std::string(value));
        }
        lineStart = lineEnd;
    }
    return fields;
}

void splitTarget(const std::string& rawTarget, HttpRequest& request)
{
    request.uri = rawTarget;
    std::string target = rawTarget;

    static constexpr std::string_view kSessionMark = ";sessid=";
    const auto mark = target.find(kSessionMark);
    if (mark != std::string::npos) {
        const auto question = target.find('?');
        const auto idStart = mark + kSessionMark.size();
        std::size_t idEnd = question == std::string::npos ? target.size() : question;
        if (question != std::string::npos && question < mark)
            idEnd = idStart;
        request.sessionId = idEnd > idStart ? target.substr(idStart, idEnd - idStart) : std::string();
        target.erase(mark, kSessionMark.size() + request.sessionId.size());
    }

    const auto question = target.find('?');
    if (question == std::string::npos) {
        request.path = target;
        return;
    }
    request.path = target.substr(0, question);
    request.query = target.substr(question + 1);

    int position = 0;
    for (std::string token = text::tokenize(request.query, "&", position); !token.empty();
         token = text::tokenize(request.query, "&", position)) {
        const auto equals = token.find('=');
        if (equals == std::string::npos)
            request.params[std::string()] = token;
        else
            request.params[token.substr(0, equals)] = token.substr(equals + 1);
    }
}

}  // namespace velmora
