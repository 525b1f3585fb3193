#include "http/RequestParser.h"

#include "core/Text.h"
#include "http/PercentDecoding.h"

#include <algorithm>
#include <array>
#include <optional>

namespace velmora {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
// A client may send a stray line end after a body; more than a few are not a request.
constexpr std::size_t kMaxLeadingEmptyLines = 4;

// Token characters by byte value, looked up once per byte of every method and header name.
constexpr std::array<bool, 256> kTokenChars = [] {
    std::array<bool, 256> table{};
    for (int byte = '0'; byte <= '9'; ++byte)
        table[static_cast<std::size_t>(byte)] = true;
    for (int byte = 'a'; byte <= 'z'; ++byte) {
        table[static_cast<std::size_t>(byte)] = true;
        table[static_cast<std::size_t>(byte - 'a' + 'A')] = true;
    }
    for (const char mark : std::string_view("!#$%&'*+-.^_`|~"))
        table[static_cast<unsigned char>(mark)] = true;
    return table;
}();

bool isTokenChar(unsigned char byte)
{
    return kTokenChars[byte];
}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

// Targets are printable ASCII without spaces; bytes above 0x7F are let through because
// some clients send names as raw UTF-8.
bool isTargetByte(unsigned char byte)
{
    return byte > 0x20 && byte != 0x7F;
}

std::string_view trimOptionalWhitespace(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool parseRequestLine(std::string_view line, RequestHead& head)
{
    const auto firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos)
        return false;
    const auto secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos)
        return false;
    const std::string_view method = line.substr(0, firstSpace);
    const std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string_view version = line.substr(secondSpace + 1);
    if (!isToken(method) || target.empty())
        return false;
    if (!std::all_of(target.begin(), target.end(), [](char c) { return isTargetByte(static_cast<unsigned char>(c)); }))
        return false;
    if (version.size() != 8 || !version.starts_with("HTTP/1.") || version[7] < '0' || version[7] > '9')
        return false;
    head.methodText = method;
    head.target = target;
    head.version = version.substr(5);
    return true;
}

bool parseHeaderLine(std::string_view line, RequestHead& head)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    // A name must be a token: "Content-Length : 5" or a folded continuation line is refused
    // rather than guessed at, as another server on the way may read it differently.
    const std::string_view name = line.substr(0, colon);
    if (!isToken(name))
        return false;
    const std::string_view value = trimOptionalWhitespace(line.substr(colon + 1));
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
    }
    if (head.fields.capacity() == 0)
        head.fields.reserve(16);
    head.fields.push_back({text::toLower(name), value});
    return true;
}

HeadParse malformed(HeadFault fault)
{
    HeadParse result;
    result.status = HeadParse::Status::Malformed;
    result.fault = fault;
    return result;
}

}  // namespace

const char* describeHeadFault(HeadFault fault)
{
    switch (fault) {
    case HeadFault::None: return "";
    case HeadFault::TooLarge: return "head too large";
    case HeadFault::RequestLine: return "malformed request line";
    case HeadFault::HeaderLine: return "malformed header line";
    case HeadFault::Target: return "target does not decode";
    case HeadFault::BadContentLength: return "malformed content-length";
    case HeadFault::DoubledContentLength: return "doubled content-length";
    case HeadFault::LengthWithTransferEncoding: return "content-length with transfer-encoding";
    case HeadFault::UnsupportedTransferEncoding: return "unsupported transfer-encoding";
    }
    return "";
}

void RequestHeadParser::reset()
{
    m_searchFrom = 0;
    m_lineEnd = std::string_view::npos;
}

HeadParse RequestHeadParser::parse(std::string_view bytes)
{
    std::size_t start = 0;
    while (bytes.substr(start, kLineEnd.size()) == kLineEnd) {
        start += kLineEnd.size();
        if (start > kMaxLeadingEmptyLines * kLineEnd.size())
            return malformed(HeadFault::RequestLine);
    }

    HeadParse result;
    if (m_lineEnd == std::string_view::npos) {
        const auto newline = bytes.find('\n', std::max(start, m_searchFrom));
        if (newline == std::string_view::npos) {
            m_searchFrom = std::max(start, bytes.empty() ? 0 : bytes.size() - 1);
            return bytes.size() > m_maxBytes ? malformed(HeadFault::TooLarge) : result;
        }
        // A request line ended by a bare LF is refused at once: its head would never reach
        // the blank line this parser waits for, and its client would wait for a time-out.
        if (newline == start || bytes[newline - 1] != '\r')
            return malformed(HeadFault::RequestLine);
        m_lineEnd = newline - 1;
    }
    // The request line is judged as soon as it is complete, so that garbage is refused
    // without waiting for a blank line that may never come.
    if (!parseRequestLine(bytes.substr(start, m_lineEnd - start), result.head))
        return malformed(HeadFault::RequestLine);

    // The request line's own line end may be the first half of the blank line.
    const auto end = bytes.find(kHeadEnd, std::max(m_searchFrom, m_lineEnd));
    if (end == std::string_view::npos) {
        m_searchFrom = std::max(m_lineEnd, bytes.size() >= kHeadEnd.size() ? bytes.size() - (kHeadEnd.size() - 1) : 0);
        return bytes.size() > m_maxBytes ? malformed(HeadFault::TooLarge) : HeadParse{};
    }
    if (end + kHeadEnd.size() > m_maxBytes)
        return malformed(HeadFault::TooLarge);

    std::size_t lineStart = m_lineEnd + kLineEnd.size();
    while (lineStart < end + kLineEnd.size()) {
        const auto lineEnd = bytes.find(kLineEnd, lineStart);
        const std::string_view line = bytes.substr(lineStart, lineEnd - lineStart);
        // Lines are cut at CR LF only, so a CR or LF left inside one stands alone.
        if (std::any_of(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; })
            || !parseHeaderLine(line, result.head))
            return malformed(HeadFault::HeaderLine);
        lineStart = lineEnd + kLineEnd.size();
    }
    result.status = HeadParse::Status::Parsed;
    result.length = end + kHeadEnd.size();
    return result;
}

BodyFraming bodyFramingOf(const std::vector<HeaderField>& fields)
{
    BodyFraming framing;
    std::optional<std::int64_t> length;
    int transferEncodings = 0;
    bool chunked = false;
    for (const auto& field : fields) {
        if (field.name == "content-length") {
            const std::string_view value = field.value;
            // Plain digits only: a sign, a blank or a list is how two servers come to
            // disagree about where a body ends. Eighteen digits cannot overflow.
            if (value.empty() || value.size() > 18
                || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return {BodyFraming::Kind::None, 0, HeadFault::BadContentLength};
            // A second field, even with the same value, is refused too: a body's length is
            // given once.
            if (length)
                return {BodyFraming::Kind::None, 0, HeadFault::DoubledContentLength};
            length = text::parseDecimal(value);
        } else if (field.name == "transfer-encoding") {
            ++transferEncodings;
            chunked = text::equalsIgnoreCase(field.value, "chunked");
        }
    }
    if (transferEncodings > 0) {
        if (transferEncodings > 1 || !chunked)
            return {BodyFraming::Kind::None, 0, HeadFault::UnsupportedTransferEncoding};
        if (length)
            return {BodyFraming::Kind::None, 0, HeadFault::LengthWithTransferEncoding};
        framing.kind = BodyFraming::Kind::Chunked;
        return framing;
    }
    if (length) {
        framing.kind = BodyFraming::Kind::Length;
        framing.length = *length;
    }
    return framing;
}

bool decodeTarget(std::string_view rawTarget, HttpRequest& request)
{
    request.uri = rawTarget;
    const auto question = rawTarget.find('?');
    std::string_view rawPath = rawTarget.substr(0, question);
    const std::string_view rawQuery = question == std::string_view::npos ? std::string_view() : rawTarget.substr(question + 1);

    static constexpr std::string_view kSessionMark = ";sessid=";
    const auto mark = rawPath.find(kSessionMark);
    if (mark != std::string_view::npos) {
        const auto sessionId = decodePathPart(rawPath.substr(mark + kSessionMark.size()));
        if (!sessionId)
            return false;
        request.sessionId = *sessionId;
        rawPath = rawPath.substr(0, mark);
    }
    const auto path = decodePathPart(rawPath);
    if (!path)
        return false;
    request.path = std::move(*path);
    request.query = rawQuery;

    std::size_t tokenStart = 0;
    while (tokenStart <= rawQuery.size() && !rawQuery.empty()) {
        const auto tokenEnd = std::min(rawQuery.find('&', tokenStart), rawQuery.size());
        const std::string_view token = rawQuery.substr(tokenStart, tokenEnd - tokenStart);
        tokenStart = tokenEnd + 1;
        if (token.empty())
            continue;
        const auto equals = token.find('=');
        const auto name = equals == std::string_view::npos ? std::optional<std::string>(std::string())
                                                            : decodeQueryPart(token.substr(0, equals));
        const auto value = decodeQueryPart(equals == std::string_view::npos ? token : token.substr(equals + 1));
        if (!name || !value)
            return false;
        request.params[*name] = *value;
    }
    return true;
}

}  // namespace velmora
