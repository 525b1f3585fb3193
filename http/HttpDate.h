#pragma once

#include <ctime>
#include <string>

namespace velmora {

// "Tue, 01 Jan 2008 00:00:00 GMT" of a UTC time.
std::string formatHttpDate(std::time_t utcTime);
// A UTC time in Japan Standard Time (UTC+9, no daylight saving), "Sat, 12 Dec 2026
// 23:20:00 JST". The web interface and older clients expect the "JST" label, so the
// time carries it truly whatever the machine's own zone is.
std::string formatJstDate(std::time_t utcTime);
// formatJstDate of the current time: the value of every answer's Date header. The text
// belongs to the calling thread and stays valid until its next call.
const std::string& formatLocalDate();
// Parses the formatHttpDate form back (used for conditional requests); -1 when malformed.
std::time_t parseHttpDate(const std::string& text);

}  // namespace velmora
