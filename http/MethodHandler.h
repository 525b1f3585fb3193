#pragma once

#include "http/HttpRequest.h"

#include <memory>

namespace velmora {

class HttpConnection;

// One request's handler. It reads the request (and its body, through the connection) and
// fills the connection's response, or writes the whole answer itself and marks it sent.
class MethodHandler {
public:
    virtual ~MethodHandler() = default;
    virtual void handle(HttpConnection& connection) = 0;
};

// Creates the handler for a method; nullptr means the method is not implemented (501).
// Shared by every connection of a run, so implementations must be thread-safe.
class MethodHandlerFactory {
public:
    virtual ~MethodHandlerFactory() = default;
    virtual std::unique_ptr<MethodHandler> create(MethodCode method) const = 0;
};

}  // namespace velmora
