#pragma once

#include <string>

namespace velmora {

// Asks the home router to forward a port from the internet to the local listener, and
// names the machine's own address. An interface so that the server controller can be run
// against a scripted router in tests; UpnpPortMapper is the real one.
class PortMapper {
public:
    virtual ~PortMapper() = default;

    // The dotted IPv4 address of the interface used for outbound traffic, or empty text.
    virtual std::string findLocalAddress() = 0;

    // Maps a free external TCP port (1024 to 4095) to port 8080 of localAddress. Gives
    // "<external address>:<external port>", or empty text when UPnP cannot be used.
    virtual std::string addPortMapping(const std::string& localAddress) = 0;

    // Removes the mapping whose external port is the number after the first ':' of
    // serverAddress. Failures are ignored.
    virtual void removePortMapping(const std::string& serverAddress) = 0;
};

}  // namespace velmora
