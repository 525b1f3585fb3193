/*
 * Turns method texts into codes and keeps a request's headers, cookies and parameters in forms
 * that a kept-alive connection can reuse. RequestHeaders grows its list only when no spare entry
 * is left, and clear() only lowers the count, so set() refills strings left by an earlier request.
 * reset() empties an HttpRequest the same way and leaves the fields that belong to the connection.
 */
#include "http/HttpRequest.h"

#include "core/Text.h"

#include <array>
#include <utility>

namespace velmora {

MethodCode methodCodeFor(std::string_view methodText)
{
    static constexpr std::array<std::pair<const char*, MethodCode>, 13> kMethods{{
        {"GET", MethodCode::Get},
        {"POST", MethodCode::Post},
        {"PUT", MethodCode::Put},
        {"HEAD", MethodCode::Head},
        {"PROPFIND", MethodCode::Propfind},
        {"PROPPATCH", MethodCode::Proppatch},
        {"OPTIONS", MethodCode::Options},
        {"MKCOL", MethodCode::Mkcol},
        {"DELETE", MethodCode::Delete},
        {"COPY", MethodCode::Copy},
        {"MOVE", MethodCode::Move},
        {"LOCK", MethodCode::Lock},
        {"UNLOCK", MethodCode::Unlock},
    }};
    // A linear scan of exact comparisons: "get", or a method with blanks around it, is Unknown.
    for (const auto& [text, code] : kMethods) {
        if (methodText == text)
            return code;
    }
    return MethodCode::Unknown;
}

RequestHeaders::RequestHeaders(std::initializer_list<Field> fields)
{
    // Each field goes through set(), so a name listed twice keeps its later value.
    for (const Field& field : fields)
        set(field.first, field.second);
}

void RequestHeaders::set(std::string_view name, std::string_view value)
{
    for (std::size_t index = 0; index < m_count; ++index) {
        if (m_fields[index].first == name) {
            m_fields[index].second.assign(value);
            return;
        }
    }
    // Entries past m_count are spare strings from earlier requests and are reused before the
    // vector grows.
    if (m_count == m_fields.size())
        m_fields.emplace_back();
    Field& field = m_fields[m_count++];
    field.first.assign(name);
    field.second.assign(value);
}

const std::string* RequestHeaders::find(std::string_view name) const
{
    // Spare entries past m_count still hold old names and values, so the search must stop at
    // m_count.
    for (std::size_t index = 0; index < m_count; ++index) {
        if (m_fields[index].first == name)
            return &m_fields[index].second;
    }
    return nullptr;
}

const std::string* HttpRequest::header(const std::string& name) const
{
    return headers.find(name);
}

std::optional<std::string> HttpRequest::cookie(std::string_view name) const
{
    const std::string* header = headers.find("cookie");
    if (!header)
        return std::nullopt;
    const std::string_view pieces = *header;
    std::size_t start = 0;
    // Looping while start == size still looks at an empty last piece; after the last piece start
    // is size + 1 and the loop ends. For "a=1; b = 2" and name "b", the second piece " b = 2"
    // trims to name "b" and gives "2".
    while (start <= pieces.size()) {
        std::size_t end = pieces.find(';', start);
        if (end == std::string_view::npos)
            end = pieces.size();
        const std::string_view piece = pieces.substr(start, end - start);
        // Only the first "=" splits, so "t=x=y" gives "x=y"; a piece without "=" is passed over.
        const std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos && text::trim(piece.substr(0, equals)) == name)
            return text::trim(piece.substr(equals + 1));
        start = end + 1;
    }
    return std::nullopt;
}

std::string HttpRequest::param(const std::string& name) const
{
    const auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

void HttpRequest::reset()
{
    // Cleared one by one rather than replaced, so the texts keep their memory.
    path.clear();
    uri.clear();
    query.clear();
    method = MethodCode::Unknown;
    params.clear();
    headers.clear();
    contentLength = 0;
    actionName.clear();
    actionNamespace.clear();
    actionObject.clear();
    actionMethod.clear();
    sessionId.clear();
    nodeName.clear();
}

}  // namespace velmora
