#pragma once
// The main window's background check: once a day it looks for a published version, and
// once one is found it stops looking and reminds the user every hour through the tray.
// It never downloads anything; the update itself happens at the next start.

#include "update/UpdateSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

class DailyUpdateChecker final {
public:
    struct Intervals {
        std::chrono::milliseconds check{std::chrono::hours(24)};
        std::chrono::milliseconds reminder{std::chrono::hours(1)};
    };

    // Starts the thread. showBalloon gets the reminder text on that thread; the window
    // hands it to its own. The first check runs one check interval after the start.
    DailyUpdateChecker(UpdateSettings settings, std::function<void(const std::string& text)> showBalloon,
                       Intervals intervals);
    DailyUpdateChecker(UpdateSettings settings, std::function<void(const std::string& text)> showBalloon);
    // Stops the thread, cancelling a check in progress, and waits for it.
    ~DailyUpdateChecker();
    DailyUpdateChecker(const DailyUpdateChecker&) = delete;
    DailyUpdateChecker& operator=(const DailyUpdateChecker&) = delete;

    bool updateFound() const { return m_found.load(); }

private:
    void runThread(std::stop_token stop);

    UpdateSettings m_settings;
    std::function<void(const std::string&)> m_showBalloon;
    Intervals m_intervals;
    std::atomic<bool> m_found{false};
    std::atomic<bool> m_cancel{false};  // ends a download in progress when stopping
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::jthread m_thread;  // last member: joined before the others go
};

}  // namespace velmora
