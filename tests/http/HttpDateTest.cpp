// The Date header's time is Japan time (UTC+9) whatever zone the machine runs in.
#include "http/HttpDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velmora {
namespace {

// Sets TZ for one scope and restores the previous zone after it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* previous = std::getenv("TZ"))
            m_previous = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_previous)
            ::setenv("TZ", m_previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_previous;
};

TEST(JstDate, KnownInstantsInJapanTime)
{
    const std::pair<std::time_t, const char*> cases[] = {
        {1199145600, "Tue, 01 Jan 2008 09:00:00 JST"},  // midnight UTC
        {1199116800, "Tue, 01 Jan 2008 01:00:00 JST"},  // still 2007 in UTC: day, month and year move on
        {1199113199, "Mon, 31 Dec 2007 23:59:59 JST"},  // the last second before they do
        {951782400 - 9 * 3600, "Tue, 29 Feb 2000 00:00:00 JST"},
    };
    for (const auto& [utc, expected] : cases) {
        EXPECT_EQ(formatJstDate(utc), expected) << utc;
        // Every zone gives the same text: nothing local is read.
        ScopedTimeZone zone("EST5EDT");
        EXPECT_EQ(formatJstDate(utc), expected) << utc;
    }
}

TEST(JstDate, DateHeaderIsNineHoursAheadOfUtcInEveryZone)
{
    // A plain UTC machine, one west of Greenwich with daylight saving and an odd offset.
    for (const char* zone : {"UTC0", "EST5EDT", "NPT-5:45", "JST-9"}) {
        ScopedTimeZone scoped(zone);
        const std::time_t before = std::time(nullptr);
        const std::string text = formatLocalDate();
        const std::time_t after = std::time(nullptr);
        ASSERT_EQ(text.substr(text.size() - 4), " JST") << zone;
        // parseHttpDate reads the calendar fields as UTC and ignores the label.
        const std::time_t shown = parseHttpDate(text) - 9 * 3600;
        EXPECT_GE(shown, before) << zone << ": " << text;
        EXPECT_LE(shown, after) << zone << ": " << text;
    }
}

}  // namespace
}  // namespace velmora
