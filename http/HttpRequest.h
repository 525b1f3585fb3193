#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

enum class MethodCode : int {
    Unknown = 0,
    Get = 1,
    Post = 2,
    Put = 3,
    Head = 4,
    Propfind = 5,
    Proppatch = 6,
    Options = 7,
    Mkcol = 8,
    Delete = 9,
    Copy = 11,
    Move = 12,
    Lock = 13,
    Unlock = 14,
};

// Method texts are matched exactly (case-sensitive); anything else is Unknown.
MethodCode methodCodeFor(std::string_view methodText);

// The header fields of one request by lower-case name; a repeated name keeps its last
// value. A request has a handful of fields, so they sit in a short list searched in
// order. clear() keeps the entries' memory: a kept-alive connection's next request fills
// the same strings again instead of allocating new ones.
class RequestHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    RequestHeaders() = default;
    RequestHeaders(std::initializer_list<Field> fields);

    void set(std::string_view name, std::string_view value);
    const std::string* find(std::string_view name) const;
    void clear() { m_count = 0; }
    bool empty() const { return m_count == 0; }
    std::size_t size() const { return m_count; }
    std::vector<Field>::const_iterator begin() const { return m_fields.begin(); }
    std::vector<Field>::const_iterator end() const { return m_fields.begin() + static_cast<std::ptrdiff_t>(m_count); }

private:
    // The first m_count entries are the fields; those after them are spare.
    std::vector<Field> m_fields;
    std::size_t m_count = 0;
};

// One parsed request. Each part of the target is decoded once, on its own; header values
// are kept as received, without the whitespace around them.
struct HttpRequest {
    std::string path;   // decoded target without session part and query
    std::string uri;    // the whole target as received, not decoded
    std::string query;  // the raw text after the first "?", not decoded
    MethodCode method = MethodCode::Unknown;
    std::map<std::string, std::string> params;  // decoded names and values
    RequestHeaders headers;  // lower-case names
    std::int64_t contentLength = 0;

    // Filled by the action dispatch.
    std::string actionName;
    std::string actionNamespace;
    std::string actionObject;
    std::string actionMethod;

    // Set by the listener for connections that arrived as the public web site; it survives
    // reset() because it belongs to the connection.
    bool publicSite = false;
    std::string sessionId;

    // The node this request addresses: the run's node name, or for connections that came
    // through the relay the one named by "x-vnhost" for this request only.
    std::string nodeName;

    // Dotted-decimal text of the peer, empty where the transport has none.
    std::string peerAddress;

    // What this connection last proved to be the account's: the encoded credentials it
    // sent, with the account and password they matched. A client sends the same text with
    // every request, and recognising it takes one comparison instead of decoding it and
    // comparing every configured secret again. Kept by the credential check itself (hence
    // mutable), and like publicSite it belongs to the connection and survives reset().
    struct ProvenCredentials {
        std::string encoded;
        std::string account;
        std::string password;
    };
    mutable ProvenCredentials provenCredentials;

    // The header's value, or nullptr. name must be lower case.
    const std::string* header(const std::string& name) const;
    // The value of the first piece of the "cookie" header named exactly name, blanks
    // around name and value trimmed, as sent (not decoded); none when there is no such
    // piece. The first piece decides even when its value is empty.
    std::optional<std::string> cookie(std::string_view name) const;
    // The parameter's value, or empty text.
    std::string param(const std::string& name) const;

    // Back to an empty request; publicSite and peerAddress stay. The texts keep their
    // memory for the connection's next request.
    void reset();
};

}  // namespace velmora
