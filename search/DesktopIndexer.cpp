#include "search/DesktopIndexer.h"

#include "core/AppLog.h"
#include "core/Text.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <map>

namespace velmora {

namespace {

// The indexer's status file: "name = value" lines, rewritten as it works.
std::map<std::string, std::string> readStatus(const std::string& path)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[text::trim(line.substr(0, equals))] = text::trim(line.substr(equals + 1));
    }
    return values;
}

// The phases of the status file that matter here: the first pass going through the
// files, and watching for changes once it is over.
constexpr int kPhaseIndexing = 1;
constexpr int kPhaseMonitoring = 6;

constexpr std::chrono::seconds kProgressInterval{30};

}  // namespace

DesktopIndexer::DesktopIndexer(std::string configurationFolder)
    : m_folder(std::move(configurationFolder))
{
}

DesktopIndexer::~DesktopIndexer()
{
    stop();
}

bool DesktopIndexer::start()
{
    AppLog& log = AppLog::instance();
    // A status file left by an earlier run would report its state as this one's.
    std::remove((m_folder + "/idxstatus.txt").c_str());
    // -m: monitor after an initial pass; -w 0: no start delay; -x: no desktop session to
    // follow; -D: stay in the foreground as our child; -C: the configuration is ours and
    // only changes between runs.
    const int error = m_process.start({"recollindex", "-c", m_folder, "-m", "-w", "0", "-x", "-D", "-C"},
                                      ChildProcess::Group::Own);
    if (error != 0) {
        log.write(kLogNormal, "Desktop search indexer could not start: %s.", std::strerror(error));
        return false;
    }
    log.write(kLogNormal, "Desktop search indexer started (%s).", m_folder.c_str());
    m_watcher = std::jthread([this](std::stop_token stop) { watch(stop); });
    return true;
}

void DesktopIndexer::stop()
{
    if (m_watcher.joinable()) {
        m_watcher.request_stop();
        m_watcher.join();
    }
    if (m_process.running()) {
        const int status = m_process.stop(kStopGrace);
        AppLog::instance().write(kLogNormal, "Desktop search indexer stopped (%d).", status);
    }
}

void DesktopIndexer::watch(std::stop_token stop)
{
    AppLog& log = AppLog::instance();
    bool ready = false;
    auto lastLogged = std::chrono::steady_clock::now();
    auto nextStatus = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        std::string line;
        if (m_process.readErrorLine(line, std::chrono::milliseconds(500))) {
            if (const std::string message = text::trim(line); !message.empty())
                log.write(kLogNormal, "Desktop search indexer: " + message);
            continue;
        }
        if (m_process.errorEnded()) {
            // Its standard error closes only when it ends: report how, and watch no more.
            const int status = m_process.stop(kStopGrace);
            log.write(kLogNormal, "Desktop search indexer ended unexpectedly (%d).", status);
            return;
        }
        if (std::chrono::steady_clock::now() >= nextStatus) {
            logStatus(ready, lastLogged);
            nextStatus = std::chrono::steady_clock::now() + kStatusInterval;
        }
    }
}

void DesktopIndexer::logStatus(bool& ready, std::chrono::steady_clock::time_point& lastLogged)
{
    const auto status = readStatus(m_folder + "/idxstatus.txt");
    const auto number = [&status](const char* name) {
        const auto found = status.find(name);
        return found == status.end() ? 0 : static_cast<long long>(text::parseDecimal(found->second));
    };
    const int phase = static_cast<int>(number("phase"));
    // The counters start again once the indexer only watches, so the first pass's are kept.
    m_filesSeen = std::max({m_filesSeen, number("filesdone"), number("totfiles")});
    m_errorsSeen = std::max(m_errorsSeen, number("fileerrors"));
    AppLog& log = AppLog::instance();
    if (phase == kPhaseMonitoring) {
        if (!ready)
            log.write(kLogNormal, "Desktop search index ready: %lld files, %lld failed.", m_filesSeen, m_errorsSeen);
        ready = true;
        return;
    }
    if (phase != kPhaseIndexing)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (phase == m_lastPhase && now - lastLogged < kProgressInterval)
        return;
    m_lastPhase = phase;
    lastLogged = now;
    log.write(kLogNormal, "Desktop search indexing: %lld of %lld files, %lld failed.", number("filesdone"),
              number("totfiles"), number("fileerrors"));
}

}  // namespace velmora
