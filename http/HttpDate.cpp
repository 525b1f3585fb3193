#include "http/HttpDate.h"

#include <cstdio>
#include <cstring>

namespace velmora {

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes the digits of value (0 to 9999) into width places, zero-padded.
char* putDigits(char* out, int value, int width)
{
    for (int place = width - 1; place >= 0; --place) {
        out[place] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// "Tue, 01 Jan 2008 00:00:00 " followed by zone. Written digit by digit: every answer
// carries one or two of these dates.
std::string formatCalendar(const std::tm& fields, const char* zone)
{
    char text[40];
    char* out = text;
    std::memcpy(out, kDayNames[fields.tm_wday % 7], 3);
    out += 3;
    *out++ = ',';
    *out++ = ' ';
    out = putDigits(out, fields.tm_mday, 2);
    *out++ = ' ';
    std::memcpy(out, kMonthNames[fields.tm_mon % 12], 3);
    out += 3;
    *out++ = ' ';
    const int year = fields.tm_year + 1900;
    out = year >= 0 && year <= 9999 ? putDigits(out, year, 4) : out + std::snprintf(out, 12, "%04d", year);
    *out++ = ' ';
    out = putDigits(out, fields.tm_hour, 2);
    *out++ = ':';
    out = putDigits(out, fields.tm_min, 2);
    *out++ = ':';
    out = putDigits(out, fields.tm_sec, 2);
    *out++ = ' ';
    std::string result(text, static_cast<std::size_t>(out - text));
    result += zone;
    return result;
}

}  // namespace

std::string formatHttpDate(std::time_t utcTime)
{
    // A client fetching the same files asks for the same few times over and over.
    thread_local std::time_t cachedTime = -1;
    thread_local std::string cachedText;
    if (utcTime != cachedTime || cachedText.empty()) {
        std::tm fields{};
        gmtime_r(&utcTime, &fields);
        cachedText = formatCalendar(fields, "GMT");
        cachedTime = utcTime;
    }
    return cachedText;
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

const std::string& formatLocalDate()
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
