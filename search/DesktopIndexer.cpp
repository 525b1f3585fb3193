#include "search/DesktopIndexer.h"

#include "core/AppLog.h"
#include "core/Text.h"

#include <cstdio>
#include <cstring>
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

// The phases the indexer reports, by number.
const char* phaseName(int phase)
{
    switch (phase) {
    case 1: return "indexing files";
    case 2: return "flushing";
    case 3: return "purging removed files";
    case 4: return "building stem data";
    case 5: return "closing";
    case 6: return "watching for changes";
    case 7: return "done";
    default: return "starting";
    }
}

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
        return found == status.end() ? 0 : text::parseDecimal(found->second);
    };
    const int phase = static_cast<int>(number("phase"));
    const auto now = std::chrono::steady_clock::now();
    const bool changed = phase != m_lastPhase;
    if (!changed && now - lastLogged < kProgressInterval)
        return;
    if (!changed && (phase == 6 || phase == 7))
        return;
    m_lastPhase = phase;
    lastLogged = now;
    if (phase == 6 && !ready) {
        ready = true;
        AppLog::instance().write(kLogNormal, "Desktop search index ready: %lld documents, %lld files failed.",
                                 static_cast<long long>(number("dbtotdocs")),
                                 static_cast<long long>(number("fileerrors")));
        return;
    }
    AppLog::instance().write(kLogNormal, "Desktop search index: %s, %lld of %lld files, %lld failed.",
                             phaseName(phase), static_cast<long long>(number("filesdone")),
                             static_cast<long long>(number("totfiles")),
                             static_cast<long long>(number("fileerrors")));
}

}  // namespace velmora
