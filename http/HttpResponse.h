#pragma once

#include "http/HeaderMap.h"

#include <cstdint>
#include <string>

namespace velmora {

class OutputStream;

// The answer under construction for one request of a connection.
struct HttpResponse {
    int status = 200;
    std::int64_t contentLength = 0;
    std::string contentType = "text/html";
    std::string charset;
    HeaderMap headers;
    // The connection's socket for handlers that stream their body; set by the connection
    // and kept for its whole life.
    OutputStream* stream = nullptr;
    // Set by a handler that has written the whole answer itself.
    bool headSent = false;
    // Set by the connection when it will close after this answer; the head then says
    // "Connection: close", so no client reuses a connection that is going away.
    bool closesConnection = false;
    // An in-memory body, sent after the head.
    std::string body;
    bool charsetSet = false;
    bool typeSet = false;
    // Why a 4xx or 5xx answer was given, in a few words, set where the refusal is decided
    // ("bad credentials", "target leaves its folder"); it goes into the request log line and
    // never to the client.
    std::string refusal;
};

}  // namespace velmora
