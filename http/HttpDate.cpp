#include "http/HttpDate.h"

#include <cstdio>
#include <cstring>

namespace velmora {

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string formatCalendar(const std::tm& fields, const char* zone)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %s", kDayNames[fields.tm_wday % 7],
                  fields.tm_mday, kMonthNames[fields.tm_mon % 12], fields.tm_year + 1900, fields.tm_hour,
                  fields.tm_min, fields.tm_sec, zone);
    return text;
}

}  // namespace

std::string formatHttpDate(std::time_t utcTime)
{
    std::tm fields{};
    gmtime_r(&utcTime, &fields);
    return formatCalendar(fields, "GMT");
}

std::string formatJstDate(std::time_t utcTime)
{
    // Japan has kept UTC+9 all year since 1952, so a fixed offset is the whole rule.
    constexpr std::time_t kJstOffsetSeconds = 9 * 60 * 60;
    const std::time_t shifted = utcTime + kJstOffsetSeconds;
    std::tm fields{};
    gmtime_r(&shifted, &fields);
    return formatCalendar(fields, "JST");
}

std::string formatLocalDate()
{
    // Every answer carries the date, and it changes once a second: each thread keeps the
    // text of the last second it wrote.
    thread_local std::time_t cachedSecond = -1;
    thread_local std::string cachedText;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        cachedText = formatJstDate(now);
        cachedSecond = now;
    }
    return cachedText;
}

std::time_t parseHttpDate(const std::string& text)
{
    char day[4] = {};
    char month[4] = {};
    std::tm fields{};
    if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d", day, &fields.tm_mday, month, &fields.tm_year,
                    &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 7)
        return -1;
    fields.tm_mon = -1;
    for (int index = 0; index < 12; ++index) {
        if (std::strcmp(month, kMonthNames[index]) == 0)
            fields.tm_mon = index;
    }
    if (fields.tm_mon < 0)
        return -1;
    fields.tm_year -= 1900;
    return timegm(&fields);
}

}  // namespace velmora
