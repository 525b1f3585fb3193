#include "app/ServeCommand.h"

#include "app/CommandLine.h"
#include "app/LanAddresses.h"
#include "app/RelaySession.h"
#include "api/PersistentTables.h"
#include "api/TicketTable.h"
#include "core/AccessLogger.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Profile.h"
#include "http/ServerParams.h"
#include "relay/client/CorvaneCreator.h"
#include "server/LocalWebServer.h"
#include "server/RequestHandlers.h"

#include <csignal>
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

constexpr const char* kStatusAvailable = "利用できます";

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

    log.write(kLogNormal, "ServerThread Start.");
    if (profile.accessLog)
        AccessLogger::instance().open(AppPaths::accessLogFile(profile.mappingDirMyStorage));

    auto params = std::make_shared<ServerParams>();
    const std::string programFolder = paths.programFolder();
    // A headless run maps no router port, so the local listener is not guarded by the
    // access window.
    buildServerParams(*params, profile, programFolder, UpnpMode::Off);

    // Mappings added through the web API and the share links live on across runs.
    auto tickets = std::make_shared<TicketTable>();
    loadPersistentTables(*params, *tickets);

    const auto handlers = makeRequestHandlers(tickets);
    LocalWebServer server(params, handlers, m_options.maxConnections);
    std::string error;
    if (!server.listen(m_options.port, error)) {
        log.write(kLogNormal, "LocalWebServer %dport start failed", static_cast<int>(m_options.port));
        std::cerr << "velmoradesk serve: " << error << "\n";
        return kExitFailure;
    }
    server.start();
    log.write(kLogNormal, "LocalWebServer %dport start", static_cast<int>(server.port()));

    // With a relay named, the node is also reached through it: log in and listen on its
    // logical ports before the node reports itself ready.
    std::unique_ptr<RelaySession> relaySession;
    if (!profile.broker.empty()) {
        RelaySession::Settings settings;
        settings.broker = profile.broker;
        settings.account = profile.relayAccount;
        settings.password = profile.relayPassword;
        settings.nodeName = profile.nodeName;
        settings.caFile = profile.brokerCa;
        settings.publicAccess = profile.publicAccess;
        relaySession = std::make_unique<RelaySession>(*relay::CorvaneCreator::CreateSingletonSdk(), settings, params,
                                               handlers);
        // A stop asked for while the login is retried is pending, since the signals are
        // blocked until the sigwait below.
        const auto stopPending = [&stopSignals] {
            sigset_t pending;
            sigpending(&pending);
            return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
        };
        if (!relaySession->start(error, stopPending)) {
            const bool stopped = error.empty();
            if (!stopped)
                std::cerr << "velmoradesk serve: cannot log in to the relay " << profile.broker << ": " << error
                          << "\n";
            relaySession.reset();
            server.stop();
            return stopped ? kExitOk : kExitFailure;
        }
    }
    params->setStatus(ServiceStatus::Available, kStatusAvailable);

    // Tests and scripts wait for the first line and read the port from it; the lines after
    // it tell a person how to reach the node from another device, since the listener
    // accepts on every IPv4 interface, not only on loopback.
    const unsigned port = server.port();
    std::printf("VelmoraDesk serving http://127.0.0.1:%u/%s/\n", port, profile.nodeName.c_str());
    if (relaySession)
        std::printf("VelmoraDesk relay %s\n", relaySession->relayAddress().c_str());
    const std::vector<std::string> addresses = lanIPv4Addresses();
    for (const std::string& address : addresses)
        std::printf("Reachable on this network at http://%s:%u/%s/ (listening on all interfaces)\n", address.c_str(),
                    port, profile.nodeName.c_str());
    if (addresses.empty())
        std::printf("Listening on all interfaces; this machine has no network address besides loopback\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);

    log.write(kLogNormal, "Server Terminate start.");
    params->setStatus(ServiceStatus::NotAvailable, "");
    server.stop();
    relaySession.reset();
    AccessLogger::instance().close();
    return kExitOk;
}

}  // namespace velmora
