/*
 * Runs one server session: setUp builds the server parameters, the persistent tables, the request
 * handlers with the desktop search, an optional router mapping and the local listener. Without a
 * relay the thread then only waits for a stop. With one, relayLoop logs in with retries, starts
 * the relay listeners for logical ports 80 and 8080, and a watcher thread waits for the tunnel to
 * drop. All flags are shared across threads under m_mutex, and m_changed wakes every waiter. After
 * a drop only the relay side is torn down, and the login starts again without a limit.
 */
#include "server/CVLMiniMain.h"

#include "api/PersistentTables.h"
#include "api/TicketTable.h"
#include "core/AppLog.h"
#include "http/SecureRandom.h"
#include "http/ServerParams.h"
#include "relay/client/CorvaneError.h"
#include "relay/client/CorvaneSdk.h"
#include "relay/client/ICorvaneSdk.h"
#include "search/RecollSearch.h"
#include "server/LocalWebServer.h"
#include "server/PortMapper.h"
#include "server/RequestHandlers.h"
#include "server/ServerEvents.h"
#include "server/WebServer.h"

#include <cstdio>
#include <ctime>

namespace velmora {

namespace {

// Status texts set on the parameters: the first once a listener serves, the second when retryable
// login failures run out, the third by every terminate.
constexpr const char* kStatusAvailable = "利用できます";
constexpr const char* kStatusGaveUp = "使用不能です。ネットワークが切断されています。";
constexpr const char* kStatusStopped = "利用できません。";

// The default product of m_listenerFactory: a WebServer bound to the relay SDK and one logical
// port, with listen, start and terminate passed straight through.
class WebServerListener final : public CVLMiniMain::RelayListener {
public:
    WebServerListener(relay::ICorvaneSdk& sdk, std::shared_ptr<ServerParams> params,
                      std::shared_ptr<const MethodHandlerFactory> handlers, std::uint16_t port)
        : m_server(&sdk, std::move(params), std::move(handlers), port)
    {
    }
    bool listen() override { return m_server.listen(); }
    void start() override { m_server.start(); }
    void terminate() override { m_server.terminate(); }

private:
    WebServer m_server;
};

// 32 lower-case hexadecimal digits, each pair from a random value below 255. One per run,
// so that a login after a drop replaces the relay's stale session of this node at once.
std::string makeClientId()
{
    std::string id;
    // Each pass appends two hex digits, so sixteen random values make the 32 digits.
    while (id.size() < 32) {
        unsigned char value = 255;
        // A drawn 255 is drawn again, so each pair lies between 00 and fe.
        while (value == 255)
            SecureRandom::fill(&value, 1);
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", value);
        id += pair;
    }
    return id;
}

std::string beforeColon(const std::string& address)
{
    // The whole string when there is no colon, since find yields npos and substr then takes
    // everything.
    return address.substr(0, address.find(':'));
}

std::string afterColon(const std::string& address)
{
    const std::size_t colon = address.find(':');
    // The port part, for example "8081" of "host:8081"; an empty result means no mapped port, and
    // both terminate and mapRouterPort rely on that.
    return colon == std::string::npos ? std::string() : address.substr(colon + 1);
}

// A router that has no WAN address yet answers 0.0.0.0, and a mapping on a loopback address
// reaches nobody.
bool usableMapping(const std::string& result)
{
    // These are substring searches, so a result holding either text anywhere is rejected.
    return !result.empty() && result.find("0.0.0.0") == std::string::npos
        && result.find("127.0.0.") == std::string::npos;
}

}  // namespace

CVLMiniMain::CVLMiniMain(ServerEvents& events, relay::ICorvaneSdk* sdk, PortMapper* mapper, Settings settings)
    : CVLMiniMain(events, sdk, mapper, std::move(settings), Delays{})
{
}

CVLMiniMain::CVLMiniMain(ServerEvents& events, relay::ICorvaneSdk* sdk, PortMapper* mapper, Settings settings,
                         Delays delays)
    : m_events(events)
    , m_sdk(sdk)
    , m_mapper(mapper)
    , m_settings(std::move(settings))
    , m_delays(delays)
    , m_listenerFactory([](relay::ICorvaneSdk& relaySdk, std::shared_ptr<ServerParams> params,
                           std::shared_ptr<const MethodHandlerFactory> handlers, std::uint16_t port) {
        // The factory gets the SDK by reference; it is called only after a successful login, when
        // m_sdk is known to be in use.
        return std::make_unique<WebServerListener>(relaySdk, std::move(params), std::move(handlers), port);
    })
    , m_params(std::make_shared<ServerParams>())
    , m_clientId(makeClientId())
    , m_serverAddress(m_settings.serverAddress)
{
}

CVLMiniMain::~CVLMiniMain()
{
    // A run always ends in terminate; this only covers a controller never run to its end.
    stopWatcher();
}

void CVLMiniMain::stopWatcher()
{
    // Setting m_disconnected satisfies the watcher's wait predicate. With m_stopFlag already set,
    // the watcher does not take the wake-up for a dropped tunnel. The join happens outside the
    // lock because the watcher needs the mutex to finish.
    if (m_watcher.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stopFlag = 1;
            m_disconnected = true;
        }
        m_changed.notify_all();
        m_watcher.join();
    }
}

std::string CVLMiniMain::serverAddress() const
{
    // Guarded because mapRouterPort and terminate replace the address while other threads read it.
    std::lock_guard lock(m_mutex);
    return m_serverAddress;
}

std::string CVLMiniMain::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void CVLMiniMain::setFailure(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_failure = text;
}

void CVLMiniMain::requestStop()
{
    {
        std::lock_guard lock(m_mutex);
        // m_stopAsked is what pause waits on, so it also cuts short retry and mapping delays;
        // m_stopFlag ends the stop waits in ServerThread.
        m_stopAsked = true;
        m_stopFlag = 1;
    }
    m_changed.notify_all();
}

bool CVLMiniMain::pause(std::chrono::milliseconds length)
{
    std::unique_lock lock(m_mutex);
    // wait_for with a predicate returns the predicate's value, so this is true when the whole
    // length passed and false as soon as a stop is asked, including one asked before the call.
    return !m_changed.wait_for(lock, length, [this] { return m_stopAsked.load(); });
}

// Returns 0 when setup or login fails for good, and 1 when the run ends on a stop; a relay run
// that stops before logging in returns 1 only if requestStop was the cause.
int CVLMiniMain::ServerThread()
{
    AppLog& log = AppLog::instance();
    log.write(kLogNormal, "ServerThread Start.");
    m_events.serverState(ServerEvents::kStateWord, ServerEvents::kConnect);
    if (!setUp())
        return 0;

    if (!usesRelay()) {
        // Without a relay the local listener is the whole run.
        m_params->setStatus(ServiceStatus::Available, kStatusAvailable);
        m_events.serverState(ServerEvents::kStateWord, ServerEvents::kLogout);
        std::unique_lock lock(m_mutex);
        // Woken early by any notify on m_changed; stopPoll only bounds how long a missed wake-up
        // can go unseen.
        while (m_stopFlag == 0)
            m_changed.wait_for(lock, m_delays.stopPoll);
        lock.unlock();
        terminate();
        return 1;
    }

    // Counts retryable login failures; a negative value means no limit, as relayLoop tests.
    int attemptsLeft = kFirstLoginAttempts;
    auto retryDelay = m_delays.firstRetry;
    for (;;) {
        const Login result = relayLoop(attemptsLeft, retryDelay);
        if (result == Login::Failed)
            return 0;
        if (result == Login::Stopped) {
            terminate();
            return m_stopAsked ? 1 : 0;
        }
        {
            std::unique_lock lock(m_mutex);
            while (m_stopFlag == 0)
                m_changed.wait_for(lock, m_delays.stopPoll);
        }
        // A drop counts only when the watcher set m_retryFlag and no stop was asked.
        // terminate(false) then keeps the local listener and the router mapping.
        const bool dropped = m_retryFlag != 0 && !m_stopAsked;
        terminate(!dropped);
        if (!dropped)
            return 1;
        // The tunnel dropped: give the relay time to come back, then log in without limit.
        if (!pause(m_delays.quietAfterDrop)) {
            terminate();
            return 1;
        }
        log.write(kLogNormal, "retry start.");
        m_events.serverState(ServerEvents::kStateWord, ServerEvents::kConnect);
        // A dropped tunnel leads to unlimited login attempts; both flags are cleared so that the
        // next stop wait and the new watcher start fresh.
        attemptsLeft = -1;
        m_retryFlag = 0;
        m_stopFlag = 0;
        retryDelay = m_delays.retryAfterDrop;
    }
}

bool CVLMiniMain::setUp()
{
    AppLog& log = AppLog::instance();
    const Profile& profile = m_settings.profile;
    // The router is used only when the profile asks for it and a mapper was given.
    const bool upnp = profile.upnp && m_mapper != nullptr;
    buildServerParams(*m_params, profile, m_settings.programFolder, upnp ? UpnpMode::On : UpnpMode::Off);
    // Mappings added through the web API and the share links live on across runs.
    auto tickets = std::make_shared<TicketTable>();
    loadPersistentTables(*m_params, *tickets);
    // The desktop search (and its indexer, when the profile turns it on) lives as long as
    // the run's handlers.
    m_handlers = makeRequestHandlers(tickets, startDesktopSearch(profile, *m_params));

    // The access window guards the local listener only where a router of ours forwards
    // the internet to it; without a mapping it would only lock out the local network.
    const bool mapped = upnp && mapRouterPort();

    m_localListener = std::make_unique<LocalWebServer>(m_params, m_handlers, m_settings.maxConnections);
    std::string error;
    // On failure the failure text is kept for failure(), and terminate tears down what setUp
    // already built.
    if (!m_localListener->listen(m_settings.localPort, error)) {
        m_localListener.reset();
        setFailure(error);
        terminate();
        log.write(kLogNormal, "LocalWebServer %dport start failed", static_cast<int>(m_settings.localPort));
        return false;
    }
    m_localListener->guardWithAccessWindow(mapped);
    m_localListener->start();
    m_localPort = m_localListener->port();
    log.write(kLogNormal, "LocalWebServer %dport start", static_cast<int>(m_localListener->port()));
    return true;
}

bool CVLMiniMain::mapRouterPort()
{
    const std::string localAddress = beforeColon(serverAddress());
    // Each failed try waits mappingRetry before the next one; a stop during that wait ends mapping
    // with false. A usable result replaces m_serverAddress, and terminate later reads it back to
    // remove the mapping.
    for (int attempt = 1; attempt <= kMappingAttempts; ++attempt) {
        if (attempt > 1 && !pause(m_delays.mappingRetry))
            return false;
        const std::string result = m_mapper->addPortMapping(localAddress);
        if (usableMapping(result)) {
            {
                std::lock_guard lock(m_mutex);
                m_serverAddress = result;
            }
            AppLog::instance().write(kLogNormal, "UPnP - IP is %s.", result.c_str());
            m_events.serverAddress("none@" + result);
            return true;
        }
        // Each try adds a mapping of its own; one that cannot be used is not left behind.
        if (!afterColon(result).empty())
            m_mapper->removePortMapping(result);
    }
    return false;
}

CVLMiniMain::Login CVLMiniMain::relayLoop(int& attemptsLeft, std::chrono::milliseconds& retryDelay)
{
    AppLog& log = AppLog::instance();
    // Only the retryable codes come round again; every other outcome leaves the loop by break or
    // return.
    for (;;) {
        if (m_stopFlag != 0 || m_stopAsked)
            return Login::Stopped;
        log.write(kLogNormal, "CV-Connect start");
        log.write(kLogRelayDetails, "CVAccount(%s) BrokerURL(%s)", m_settings.profile.relayAccount.c_str(),
                  m_settings.profile.broker.c_str());
        std::string detail;
        const int code = logIn(detail);
        if (code == relay::CV_ERROR_SUCCESS)
            break;
        const std::string text = relay::loginErrorText(code);
        log.write(kLogNormal, "Error: %s(%d)", text.c_str(), code);
        if (!detail.empty())
            log.write(kLogNormal, "CV-Connect: %s", detail.c_str());
        const std::string why = "cannot log in to the relay " + m_settings.profile.broker + ": " + text + " ("
            + std::to_string(code) + ")" + (detail.empty() ? "" : ": " + detail);
        if (code >= relay::CV_ERROR_SESSION_ERROR && code <= relay::CV_ERROR_SSL_HANDSHAKE) {
            // With attemptsLeft at 3, the first two failures retry (3→2, 2→1) and the third gives
            // up (1→0); at -1 the decrement is never reached.
            if (attemptsLeft < 0 || --attemptsLeft > 0) {
                log.write(kLogNormal, "CV_ERROR_RETRY_OK.");
                if (!pause(retryDelay))
                    return Login::Stopped;
                continue;
            }
            log.write(kLogNormal, "Gave up connection.");
            m_params->setStatus(ServiceStatus::Failed, kStatusGaveUp);
        } else if (code == relay::CV_ERROR_AUTH) {
            log.write(kLogNormal, "%s Can't use account.", "");
            m_params->setStatus(ServiceStatus::Failed, "");
        } else if (code == relay::CV_ERROR_SRV_CRT || code == relay::CV_ERROR_CLNT_CRT
                   || (code >= relay::CV_ERROR_UNKNOWN_CA && code <= relay::CV_ERROR_CV_VERSION)) {
            log.write(kLogNormal, "Impossible of retry.");
            m_params->setStatus(ServiceStatus::NotAvailable, "");
        } else {
            m_params->setStatus(ServiceStatus::Failed, text);
        }
        // Every non-retry failure ends the same way: the failure text, m_connectFailed, a full
        // terminate and Login::Failed.
        setFailure(why);
        m_connectFailed = 1;
        terminate();
        log.write(kLogNormal, "Critical Error.");
        return Login::Failed;
    }

    // The watcher runs from here on, so a listener failing below goes through terminate, which
    // logs out and joins it.
    onLoggedIn();
    const bool publicAccess = m_settings.profile.publicAccess;
    // Port 80 is tried only with public access; if it fails, the || short-circuits and 8080 is not
    // started.
    if ((publicAccess && !startRelayListener(80, m_relayListener80))
        || !startRelayListener(8080, m_relayListener8080)) {
        terminate();
        return Login::Failed;
    }
    m_params->setStatus(ServiceStatus::Available, kStatusAvailable);
    m_events.serverState(ServerEvents::kStateWord, ServerEvents::kLogout);
    m_events.serverState(ServerEvents::kAddressPair,
                         beforeColon(serverAddress()) + "/" + m_params->relayAddress());
    return Login::Ok;
}

int CVLMiniMain::logIn(std::string& detail)
{
    const Profile& profile = m_settings.profile;
    // The SDK is fully reconfigured before every login, so a retry after a drop uses the same
    // settings and the same client id.
    m_sdk->SetMode(3);
    m_sdk->SetBrokerAddress(profile.broker.c_str());
    m_sdk->SetCipherSuite("AES128-SHA");
    m_sdk->SetAccount(profile.relayAccount.c_str());
    m_sdk->SetPassword(profile.relayPassword.c_str());
    m_sdk->SetNoDelay(1);
    m_sdk->SetKeepAlive(1);
    m_sdk->SetWindowTuning(1);
    m_sdk->SetClientId(m_clientId.c_str());
    m_sdk->SetNodeName(profile.nodeName.c_str());
    m_sdk->SetBrokerCaFile(profile.brokerCa.c_str());
    {
        std::lock_guard lock(m_mutex);
        // Cleared before the handler is registered, so a disconnect left over from the previous
        // session cannot satisfy the new watcher's wait.
        m_disconnected = false;
    }
    // Registered before the login, so that a link dropping at once is not missed.
    m_sdk->SetDisconnectHandler(&CVLMiniMain::onDisconnect, this);
    // The SDK's Login reports success as nonzero.
    if (m_sdk->Login() != 0)
        return relay::CV_ERROR_SUCCESS;
    m_sdk->SetDisconnectHandler(nullptr, nullptr);
    const int code = m_sdk->GetLastError();
    if (auto* ours = dynamic_cast<relay::CorvaneSdk*>(m_sdk))
        detail = ours->lastFailureDetail();
    // A failed login never returns the success code, even when the SDK reports none.
    return code == relay::CV_ERROR_SUCCESS ? relay::CV_ERROR_UNKNOWN : code;
}

void CVLMiniMain::onLoggedIn()
{
    m_loggedIn = true;
    m_params->setConnectTime(static_cast<std::int64_t>(std::time(nullptr)));
    m_connectFailed = 0;
    // Started once per login; stopWatcher joins it before the next login can start another.
    m_watcher = std::thread([this] { watchDisconnect(); });
    const std::string address = m_sdk->GetRelayAddress();
    m_params->setRelayAddress(address);
    m_params->setServerAddress(serverAddress());
    AppLog::instance().write(kLogRelayDetails, "CVIPAddr：%s", address.c_str());
}

bool CVLMiniMain::startRelayListener(std::uint16_t port, std::unique_ptr<RelayListener>& slot)
{
    AppLog& log = AppLog::instance();
    // Any previous listener in the slot is replaced; on failure the slot is emptied so that
    // terminate skips it.
    slot = m_listenerFactory(*m_sdk, m_params, m_handlers, port);
    if (!slot->listen()) {
        slot.reset();
        log.write(kLogNormal, port == 80 ? "WebServer 80port listening Failed." : "WebServer 8080port listening Failed.");
        setFailure("the relay refused to route logical port " + std::to_string(port) + " to this node");
        return false;
    }
    slot->start();
    log.write(kLogNormal, port == 80 ? "WebServer 80port listening Server Start." : "8080 listening listening Server Start.");
    return true;
}

void CVLMiniMain::onDisconnect(void* context)
{
    // context is the this that logIn registered with the handler.
    auto* self = static_cast<CVLMiniMain*>(context);
    {
        std::lock_guard lock(self->m_mutex);
        self->m_disconnected = true;
    }
    self->m_changed.notify_all();
}

void CVLMiniMain::watchDisconnect()
{
    std::unique_lock lock(m_mutex);
    // One-shot: the watcher exits after the first disconnect it sees.
    m_changed.wait(lock, [this] { return m_disconnected; });
    // With no stop under way the disconnect is unexpected: m_retryFlag marks a drop for
    // ServerThread, and m_stopFlag ends its wait.
    if (m_stopFlag == 0) {
        AppLog::instance().write(kLogNormal, "Unexpected disconnect.");
        m_retryFlag = 1;
        m_stopFlag = 1;
        m_changed.notify_all();
    } else if (!m_stopAsked) {
        // A disconnect caused by terminate's logout without requestStop clears m_stopFlag again.
        m_stopFlag = 0;
    }
}

// The relay listeners are always closed, and a logged-in session is logged out. Only wholeRun also
// stops the local listener and removes the router mapping, except when there is no mapped port or
// that port is 8080. The address then goes back to the configured one.
void CVLMiniMain::terminate(bool wholeRun)
{
    AppLog& log = AppLog::instance();
    log.write(kLogNormal, "Server Terminate start.");
    m_events.serverState(ServerEvents::kStateWord, ServerEvents::kDisconnect);
    if (wholeRun && m_localListener) {
        m_localListener->stop();
        m_localListener.reset();
    }
    for (auto* slot : {&m_relayListener80, &m_relayListener8080}) {
        if (*slot) {
            (*slot)->terminate();
            slot->reset();
        }
    }
    const std::string address = serverAddress();
    const std::string port = afterColon(address);
    if (wholeRun && m_mapper != nullptr && !port.empty() && port != "8080") {
        m_mapper->removePortMapping(address);
        log.write(kLogNormal, "UPnP - Close port(%s).", port.c_str());
        m_events.serverAddress(ServerEvents::kVisible);
        std::lock_guard lock(m_mutex);
        m_serverAddress = m_settings.serverAddress;
    }
    m_events.serverState(ServerEvents::kStateWord, ServerEvents::kLogin);
    m_params->setStatus(ServiceStatus::NotAvailable, kStatusStopped);
    if (m_loggedIn) {
        // The disconnect this logout causes is an asked-for one; the watcher must not take
        // it for a dropped tunnel.
        {
            std::lock_guard lock(m_mutex);
            // Set before Logout, whose disconnect callback wakes the watcher, so that the watcher
            // reads it as requested.
            m_stopFlag = 1;
        }
        m_sdk->Logout();
        m_sdk->SetDisconnectHandler(nullptr, nullptr);
        m_loggedIn = false;
        m_params->setRelayAddress("");
    }
    // Joined last, after the logout's disconnect could reach the watcher; if it never arrived,
    // stopWatcher wakes the watcher itself.
    stopWatcher();
}

}  // namespace velmora
