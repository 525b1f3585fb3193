#pragma once

#include <string_view>

namespace velmora::relay {

// One line on standard error: a UTC timestamp, then the text. Logins, logouts, refused
// logins and refused requests each get one, with their reason.
void relayLog(std::string_view text);

}  // namespace velmora::relay
