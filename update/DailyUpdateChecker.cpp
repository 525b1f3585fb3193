/*
 * Runs the background loop. Each pass first waits one interval: the check interval until a
 * published version is found, then the reminder interval, after which it hands the reminder text
 * to the balloon callback. The destructor sets the cancel flag, requests a stop and joins the
 * thread.
 */
#include "update/DailyUpdateChecker.h"

#include "core/AppLog.h"
#include "update/UpdateCheck.h"
#include "update/UpdateTexts.h"

namespace velmora {

DailyUpdateChecker::DailyUpdateChecker(UpdateSettings settings, std::function<void(const std::string&)> showBalloon,
                                       Intervals intervals)
    : m_settings(std::move(settings)),
      m_showBalloon(std::move(showBalloon)),
      m_intervals(intervals),
      m_thread([this](std::stop_token stop) { runThread(stop); })
{
}

DailyUpdateChecker::DailyUpdateChecker(UpdateSettings settings, std::function<void(const std::string&)> showBalloon)
    : DailyUpdateChecker(std::move(settings), std::move(showBalloon), Intervals{})
{
}

DailyUpdateChecker::~DailyUpdateChecker()
{
    // m_cancel ends a download already under way, which the stop token alone does not reach; the
    // stop request wakes the wait.
    m_cancel = true;
    m_thread.request_stop();
    m_thread.join();
}

void DailyUpdateChecker::runThread(std::stop_token stop)
{
    for (;;) {
        const auto wait = m_found ? m_intervals.reminder : m_intervals.check;
        {
            std::unique_lock lock(m_mutex);
            // Only a stop wakes it early; the predicate keeps spurious wake-ups waiting.
            if (m_wake.wait_for(lock, stop, wait, [] { return false; }) || stop.stop_requested())
                return;
        }
        if (m_found) {
            if (m_showBalloon)
                m_showBalloon(kUpdateFoundBalloon);
            continue;
        }
        UpdateCheck check(m_settings);
        // A failed read or fetch leaves m_found false, so the next try comes one full check
        // interval later.
        if (check.readLocalVersion() && check.fetchPublishedVersion(&m_cancel)) {
            AppLog::instance().write(kLogNormal, "Update: version %s is published (this is %s)",
                                     check.publishedVersion()->currentVersion.c_str(),
                                     check.localVersion()->currentVersion.c_str());
            m_found = true;
        }
    }
}

}  // namespace velmora
