/*
 * Writes each log call as one line on standard error, stamped with UTC time to the millisecond in
 * the form YYYY-MM-DDTHH:MM:SS.mmmZ.
 */
#include "relay/server/RelayLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace velmora::relay {

void relayLog(std::string_view text)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds come from the same time point as the seconds, so the stamp names one
    // instant; gmtime_r fills the local tm rather than shared storage.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    // One write per line, so that lines of a busy relay never interleave.
    std::string line = std::string(stamp) + " " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Flushed at once, so each line is visible as soon as it is logged.
    std::fflush(stderr);
}

}  // namespace velmora::relay
