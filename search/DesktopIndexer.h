#pragma once

#include "search/ChildProcess.h"

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

namespace velmora {

// Keeps the desktop search index current for one server run: `recollindex` in monitoring
// mode over a configuration of ours, first bringing the index up to date, then following
// changes as they happen. Its complaints and its progress go to the application log. The
// indexer ends with this object (stop() or the destructor), so it never outlives the run.
class DesktopIndexer {
public:
    explicit DesktopIndexer(std::string configurationFolder);
    ~DesktopIndexer();
    DesktopIndexer(const DesktopIndexer&) = delete;
    DesktopIndexer& operator=(const DesktopIndexer&) = delete;

    // Starts the indexer and the thread that watches it. False, with the reason in the
    // application log, when it cannot be started (recollindex missing, for one).
    [[nodiscard]] bool start();
    // Ends the indexer: asks it to finish its current write, kills it after a grace time.
    void stop();

    // How often the watcher looks at the indexer's status file, and how long it lets a
    // stopping indexer close its index.
    static constexpr std::chrono::seconds kStatusInterval{2};
    static constexpr std::chrono::seconds kStopGrace{10};

private:
    void watch(std::stop_token stop);
    void logStatus(bool& ready, std::chrono::steady_clock::time_point& lastLogged);

    std::string m_folder;
    // Read by the watcher thread while it runs and by stop() only after joining it.
    ChildProcess m_process;
    int m_lastPhase = -1;
    long long m_filesSeen = 0;
    long long m_errorsSeen = 0;
    std::jthread m_watcher;
};

}  // namespace velmora
