#pragma once

#include <ctime>
#include <string>

namespace velmora {

// "Tue, 01 Jan 2008 00:00:00 GMT" of a UTC time.
std::string formatHttpDate(std::time_t utcTime);
// The current local time as "Sat, 12 Dec 2026 23:20:00 JST"; the suffix is always "JST",
// as the web interface and older clients expect it.
std::string formatLocalDate();
// Parses the formatHttpDate form back (used for conditional requests); -1 when malformed.
std::time_t parseHttpDate(const std::string& text);

}  // namespace velmora
