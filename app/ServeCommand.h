#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

struct ServeOptions {
    std::string profileDir;  // empty: the default profile folder
    std::uint16_t port = 8080;
    std::size_t maxConnections = 512;
};

// Runs the server headless in the foreground until SIGINT or SIGTERM.
class ServeCommand {
public:
    explicit ServeCommand(ServeOptions options) : m_options(std::move(options)) {}

    // The process exit status.
    int run();

    static const char* version();

private:
    ServeOptions m_options;
};

}  // namespace velmora
