#include "app/ServeCommand.h"

#include "app/CommandLine.h"
#include "app/LanAddresses.h"
#include "core/AccessLogger.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Profile.h"
#include "http/ServerParams.h"
#include "http/UpnpAccessWindow.h"
#include "relay/client/CorvaneCreator.h"
#include "server/CVLMiniMain.h"
#include "server/LocalWebServer.h"
#include "server/ServerEvents.h"
#include "server/UpnpPortMapper.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <mutex>
#include <thread>
#include <cstdio>
#include <malloc.h>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <vector>

namespace velmora {

namespace {

// Allocator arenas shared by every thread of a server run.
constexpr int kAllocatorArenas = 1;

// Prints each event of the run as one line. The lines scripts wait for come first: the
// serving line, the relay address and the network addresses, once every listener runs; the
// events before that moment follow them.
class ConsoleEvents final : public ServerEvents {
public:
    explicit ConsoleEvents(std::string nodeName) : m_nodeName(std::move(nodeName)) {}
    void attach(const CVLMiniMain& controller) { m_controller = &controller; }

    void serverState(int kind, const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        if (kind == kStateWord && text == kLogout && !m_ready)
            printReadyLines();
        emit("state " + text);
    }
    void serverAddress(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        const std::size_t at = text.find('@');
        if (at == std::string::npos) {
            emit("address " + text);
            return;
        }
        const std::string address = text.substr(at + 1);
        emit("address " + address);
        // The router forwards the internet here now; a person should know what that means.
        emit("Reachable from the internet at http://" + address + "/" + m_nodeName
             + "/ through the router: from outside this network only for "
             + std::to_string(UpnpAccessWindow::kWindowSeconds / 60)
             + " minutes after a sign-in through the web interface (from this network or through the"
               " relay), renewed while it is used");
    }
    // Lines still held back when the run ended before it was ready.
    void flush()
    {
        std::lock_guard lock(m_mutex);
        std::fputs(m_held.c_str(), stdout);
        m_held.clear();
        std::fflush(stdout);
    }

private:
    void emit(const std::string& line)
    {
        if (!m_ready) {
            m_held += line + "\n";
            return;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    void printReadyLines()
    {
        // Tests and scripts wait for the first line and read the port from it; the lines after
        // it tell a person how to reach the node from another device, since the listener
        // accepts on every IPv4 interface, not only on loopback.
        const unsigned port = m_controller->localPort();
        std::printf("VelmoraDesk serving http://127.0.0.1:%u/%s/\n", port, m_nodeName.c_str());
        if (m_controller->usesRelay())
            std::printf("VelmoraDesk relay %s\n", m_controller->params()->relayAddress().c_str());
        const std::vector<std::string> addresses = lanIPv4Addresses();
        for (const std::string& address : addresses)
            std::printf("Reachable on this network at http://%s:%u/%s/ (listening on all interfaces)\n",
                        address.c_str(), port, m_nodeName.c_str());
        if (addresses.empty())
            std::printf("Listening on all interfaces; this machine has no network address besides loopback\n");
        m_ready = true;
        std::fputs(m_held.c_str(), stdout);
        m_held.clear();
        std::fflush(stdout);
    }

    std::mutex m_mutex;
    std::string m_nodeName;
    const CVLMiniMain* m_controller = nullptr;
    bool m_ready = false;
    std::string m_held;
};

// Names the keys a server run cannot do without, or empty text when none is missing.
std::string missingAccountKeys(const Profile& profile)
{
    std::vector<std::string> missing;
    if (profile.account.empty())
        missing.push_back("VelmoraInfo.Account");
    if (profile.password.empty())
        missing.push_back("VelmoraInfo.Password");
    if (profile.nodeName.empty())
        missing.push_back("VelmoraInfo.NodeName");
    // A relay is used only when one is named, and then it needs its own account.
    if (!profile.broker.empty() && profile.relayAccount.empty())
        missing.push_back("CVInfo.Account");
    if (!profile.broker.empty() && profile.relayPassword.empty())
        missing.push_back("CVInfo.Password");
    std::string names;
    for (const auto& name : missing)
        names += (names.empty() ? "" : ", ") + name;
    return names;
}

}  // namespace

const char* ServeCommand::version()
{
    return VELMORA_VERSION;
}

int ServeCommand::run()
{
    // SIGINT and SIGTERM are taken by sigwait below; every thread started from here on
    // inherits the blocked mask. A peer that goes away must not kill the process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Large answers (a listing of thousands of files) are built in memory on whichever
    // worker serves them. With an allocator arena per worker, each arena would keep the
    // largest answer its worker ever built, and the footprint would grow with the pool;
    // the workers share one arena (small blocks still come from each thread's own cache).
    mallopt(M_ARENA_MAX, kAllocatorArenas);

    const AppPaths paths = AppPaths::resolve(m_options.profileDir);
    Profile profile;
    profile.profilePath = paths.profileFile();
    profile.load();
    if (applyFirstRunDefaults(profile, paths))
        profile.save();
    ensureFolders(profile);

    AppLog& log = AppLog::instance();
    log.open(AppPaths::appLogFile(profile.mappingDirMyStorage));
    log.setMask(profile.logMask);

    if (const std::string missing = missingAccountKeys(profile); !missing.empty()) {
        std::cerr << "velmoradesk serve: the profile " << profile.profilePath << " has no " << missing << ".\n"
                  << "Set them first, for example:\n"
                  << "  velmoradesk set"
                  << (m_options.profileDir.empty() ? "" : " --profile-dir " + m_options.profileDir)
                  << " VelmoraInfo.Account=me@example.com VelmoraInfo.Password=SECRET VelmoraInfo.NodeName=mynode\n";
        return kExitUsage;
    }

    if (profile.accessLog)
        AccessLogger::instance().open(AppPaths::accessLogFile(profile.mappingDirMyStorage));

    // The address the router would forward to, as the desktop window forms it.
    std::string localIp = UpnpPortMapper().findLocalAddress();
    log.write(kLogNormal, "LocalIp is %s.", localIp.c_str());
    if (localIp.empty())
        localIp = "127.0.0.1";

    CVLMiniMain::Settings settings;
    settings.profile = profile;
    settings.serverAddress = localIp + ":8080";
    settings.programFolder = paths.programFolder();
    settings.localPort = m_options.port;
    settings.maxConnections = m_options.maxConnections;
    // Said here as well as in the log, since whoever asked for more is at this terminal.
    if (const std::size_t cap = LocalWebServer::connectionCap(settings.maxConnections); cap < settings.maxConnections)
        std::cerr << "velmoradesk serve: the limit of open files (ulimit -n) leaves room for " << cap
                  << " connections; serving at most that many\n";
    relay::ICorvaneSdk* sdk = profile.broker.empty() ? nullptr : relay::CorvaneCreator::CreateSingletonSdk();
    ConsoleEvents events(profile.nodeName);
    // The router forwards to a port named ahead of time; one the system picks at random
    // (--port 0, as tests use) cannot be mapped.
    std::unique_ptr<UpnpPortMapper> mapper;
    if (profile.upnp && m_options.port != 0) {
        UpnpPortMapper::Settings upnp;
        upnp.internalPort = m_options.port;
        mapper = std::make_unique<UpnpPortMapper>(upnp);
        std::cerr << "velmoradesk serve: asking the router to forward a port from the internet (UPnP; to turn it "
                     "off: velmoradesk set"
                  << (m_options.profileDir.empty() ? "" : " --profile-dir " + m_options.profileDir)
                  << " GeneralInfo.UPnP=0)\n";
    }
    CVLMiniMain controller(events, sdk, mapper.get(), settings);
    events.attach(controller);

    std::atomic<bool> finished{false};
    int result = 0;
    std::thread serverThread([&] {
        result = controller.ServerThread();
        finished = true;
    });
    // A stop signal asks the controller to stop; it ends the run in order on its own thread.
    bool stopAsked = false;
    const timespec poll{0, 100 * 1000 * 1000};
    while (!finished) {
        if (sigtimedwait(&stopSignals, nullptr, &poll) > 0 && !stopAsked) {
            stopAsked = true;
            controller.requestStop();
        }
    }
    serverThread.join();
    events.flush();
    AccessLogger::instance().close();
    if (result == 1 || stopAsked)
        return kExitOk;
    std::cerr << "velmoradesk serve: " << controller.failure() << "\n";
    return kExitFailure;
}

}  // namespace velmora
