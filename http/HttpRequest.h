#pragma once

#include <cstdint>
#include <map>
#include <string>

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
MethodCode methodCodeFor(const std::string& methodText);

// One parsed request. Each part of the target is decoded once, on its own; header values
// are kept as received, without the whitespace around them.
struct HttpRequest {
    std::string path;   // decoded target without session part and query
    std::string uri;    // the whole target as received, not decoded
    std::string query;  // the raw text after the first "?", not decoded
    MethodCode method = MethodCode::Unknown;
    std::map<std::string, std::string> params;  // decoded names and values
    std::map<std::string, std::string> headers;  // lower-case names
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

    // The header's value, or nullptr. name must be lower case.
    const std::string* header(const std::string& name) const;
    // The parameter's value, or empty text.
    std::string param(const std::string& name) const;

    // Back to an empty request; publicSite and peerAddress stay.
    void reset();
};

}  // namespace velmora
