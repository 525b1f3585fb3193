#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// A resource named inside a request header: the "Destination" of COPY and MOVE and the
// resource tags of an "If" header. Clients send an absolute URL or an absolute path,
// percent-encoded; unlike the request target, nothing decodes it before a handler reads it.
class ResourceUrl {
public:
    // The decoded path: scheme, host and port dropped, query and fragment cut off, and the
    // path percent-decoded once. None when no path can be taken out, or when it does not
    // decode (a malformed escape, a control character): the client's mistake, a 400.
    static std::optional<std::string> decodedPath(std::string_view raw);
};

}  // namespace velmora
