#pragma once

#include <string>
#include <vector>

namespace velmora {

// The IPv4 addresses of this machine's interfaces that are up, loopback excluded, in the
// order the system lists them and without repeats: where a person on the same network
// (a phone on the home Wi-Fi) can reach a listener bound to every interface. Empty when
// there is none or the interfaces cannot be read.
std::vector<std::string> lanIPv4Addresses();

}  // namespace velmora
