#pragma once

#include <cstddef>
#include <string>

namespace velmora {

class HttpConnection;

enum class BodyTextResult {
    Read,      // the whole body is in text (empty when the request has none)
    TooLarge,  // the body passed the limit; the connection ends after the answer
    Broken,    // the body broke off or was malformed; the connection ends after the answer
};

// Reads the small XML body of a property request whole, Content-Length and chunked bodies
// alike, so the connection can serve the next request. A larger body is not worth holding:
// reading stops at limit bytes.
BodyTextResult readBodyText(HttpConnection& connection, std::size_t limit, std::string& text);

}  // namespace velmora
