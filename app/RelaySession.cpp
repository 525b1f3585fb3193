/*
 * Keeps one relay login alive for a headless server run. start() logs in through the SDK, retrying
 * transient failures a bounded number of times, then opens the relay listeners and starts the
 * watcher thread. The SDK's disconnect callback only sets m_dropped under m_mutex and wakes the
 * watcher, which closes the listeners, logs out and logs in again until it succeeds or m_stopping
 * is set. The destructor calls stop(), which joins the watcher before closing listeners and
 * clearing the SDK handler.
 */
#include "app/RelaySession.h"

#include "core/AppLog.h"
#include "http/SecureRandom.h"
#include "http/ServerParams.h"
#include "relay/client/CorvaneError.h"
#include "relay/client/CorvaneSdk.h"
#include "relay/client/ICorvaneSdk.h"
#include "server/WebServer.h"

#include <cstdio>
#include <ctime>

namespace velmora {

namespace {

// Codes in the SDK's range from session error to SSL handshake are worth retrying; any other
// failure ends start() at once.
bool transient(int code)
{
    return code >= relay::CV_ERROR_SESSION_ERROR && code <= relay::CV_ERROR_SSL_HANDSHAKE;
}

// 32 lower-case hexadecimal digits, each pair from a random value below 255. One per run,
// so that a login after a drop replaces the relay's stale session of this node at once.
std::string makeClientId()
{
    std::string id;
    while (id.size() < 32) {
        unsigned char value = 255;
        while (value == 255)
            SecureRandom::fill(&value, 1);
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", value);
        id += pair;
    }
    return id;
}

}  // namespace

RelaySession::RelaySession(relay::ICorvaneSdk& sdk, Settings settings, std::shared_ptr<ServerParams> params,
                           std::shared_ptr<const MethodHandlerFactory> handlers)
    : m_sdk(sdk)
    , m_settings(std::move(settings))
    , m_params(std::move(params))
    , m_handlers(std::move(handlers))
    , m_clientId(makeClientId())
{
}

RelaySession::~RelaySession()
{
    stop();
}

// The SDK calls this with the session as context. It only flags the drop and wakes waiters,
// leaving teardown and reconnection to watch().
void RelaySession::onDisconnect(void* context)
{
    auto* self = static_cast<RelaySession*>(context);
    std::lock_guard lock(self->m_mutex);
    self->m_dropped = true;
    self->m_changed.notify_all();
}

int RelaySession::logIn(std::string& detail)
{
    AppLog& log = AppLog::instance();
    log.write(kLogNormal, "CV-Connect start");
    log.write(kLogRelayDetails, "CVAccount(%s) BrokerURL(%s)", m_settings.account.c_str(), m_settings.broker.c_str());
    // Every setting is applied again before each login, so a login after a drop starts from the
    // same state as the first.
    m_sdk.SetMode(3);
    m_sdk.SetBrokerAddress(m_settings.broker.c_str());
    m_sdk.SetCipherSuite("AES128-SHA");
    m_sdk.SetAccount(m_settings.account.c_str());
    m_sdk.SetPassword(m_settings.password.c_str());
    m_sdk.SetNoDelay(1);
    m_sdk.SetKeepAlive(1);
    m_sdk.SetWindowTuning(1);
    m_sdk.SetClientId(m_clientId.c_str());
    m_sdk.SetNodeName(m_settings.nodeName.c_str());
    m_sdk.SetBrokerCaFile(m_settings.caFile.c_str());
    m_sdk.SetDisconnectHandler(&RelaySession::onDisconnect, this);
    {
        // Cleared before Login, so a disconnect reported while this login runs is kept rather than
        // lost to a later reset.
        std::lock_guard lock(m_mutex);
        m_dropped = false;
    }
    // Login returns nonzero on success. Only then is the relay address read and passed to the
    // server parameters along with the connect time.
    if (m_sdk.Login() != 0) {
        const std::string address = m_sdk.GetRelayAddress();
        {
            std::lock_guard lock(m_mutex);
            m_relayAddress = address;
        }
        m_params->setRelayAddress(address);
        m_params->setConnectTime(static_cast<std::int64_t>(std::time(nullptr)));
        log.write(kLogRelayDetails, "CVIPAddr：%s", address.c_str());
        return relay::CV_ERROR_SUCCESS;
    }
    const int code = m_sdk.GetLastError();
    // Only the concrete CorvaneSdk offers the extra failure detail; any other ICorvaneSdk leaves
    // detail empty.
    if (auto* ours = dynamic_cast<relay::CorvaneSdk*>(&m_sdk))
        detail = ours->lastFailureDetail();
    log.write(kLogNormal, "Error: %s(%d)", relay::loginErrorText(code).c_str(), code);
    if (!detail.empty())
        log.write(kLogNormal, "CV-Connect: %s", detail.c_str());
    return code;
}

// The port 80 listener opens only with publicAccess and before the 8080 one. After a failure one
// listener may already be running, so callers follow up with stopListeners().
bool RelaySession::startListeners(std::string& error)
{
    AppLog& log = AppLog::instance();
    if (m_settings.publicAccess) {
        m_publicListener = std::make_unique<WebServer>(&m_sdk, m_params, m_handlers, 80);
        if (!m_publicListener->listen()) {
            log.write(kLogNormal, "WebServer 80port listening Failed.");
            error = "the relay refused to route logical port 80 to this node";
            return false;
        }
        m_publicListener->start();
        log.write(kLogNormal, "WebServer 80port listening Server Start.");
    }
    m_listener = std::make_unique<WebServer>(&m_sdk, m_params, m_handlers, 8080);
    if (!m_listener->listen()) {
        log.write(kLogNormal, "WebServer 8080port listening Failed.");
        error = "the relay refused to route logical port 8080 to this node";
        return false;
    }
    m_listener->start();
    log.write(kLogNormal, "8080 listening listening Server Start.");
    return true;
}

void RelaySession::stopListeners()
{
    if (m_publicListener)
        m_publicListener->terminate();
    if (m_listener)
        m_listener->terminate();
    m_publicListener.reset();
    m_listener.reset();
}

// Example: with kLoginAttempts at 16, a relay that keeps answering a transient code is tried 16
// times with about 2 s between tries, and then start() returns the last error text.
bool RelaySession::start(std::string& error, const std::function<bool()>& stopRequested)
{
    for (int attempt = 1;; ++attempt) {
        std::string detail;
        const int code = logIn(detail);
        if (code == relay::CV_ERROR_SUCCESS)
            break;
        if (transient(code) && attempt < kLoginAttempts) {
            AppLog::instance().write(kLogNormal, "CV_ERROR_RETRY_OK.");
            // The pause is cut short by a stop, looked for every tenth of a second.
            const auto until = std::chrono::steady_clock::now() + kFirstRetryDelay;
            // wait_for releases the lock, so stop() can set m_stopping and notify during the
            // pause.
            std::unique_lock lock(m_mutex);
            while (std::chrono::steady_clock::now() < until) {
                if (m_stopping || (stopRequested && stopRequested())) {
                    error.clear();
                    return false;
                }
                m_changed.wait_for(lock, std::chrono::milliseconds(100));
            }
            continue;
        }
        AppLog::instance().write(kLogNormal, transient(code) ? "Gave up connection." : "Critical Error.");
        error = relay::loginErrorText(code) + " (" + std::to_string(code) + ")" + (detail.empty() ? "" : ": " + detail);
        return false;
    }
    // A good login whose listeners fail is undone completely, and no watcher is started in that
    // case.
    if (!startListeners(error)) {
        stopListeners();
        m_sdk.Logout();
        return false;
    }
    m_watcher = std::thread([this] { watch(); });
    return true;
}

void RelaySession::watch()
{
    AppLog& log = AppLog::instance();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || m_dropped; });
        if (m_stopping)
            return;
        lock.unlock();
        log.write(kLogNormal, "Unexpected disconnect.");
        stopListeners();
        m_sdk.Logout();
        m_params->setRelayAddress("");
        lock.lock();
        // The first pause after a drop is quietAfterDrop and every later failed attempt waits
        // retryAfterDrop; the predicate makes wait_for return true only when stopping.
        auto pause = m_settings.quietAfterDrop;
        for (;;) {
            if (m_changed.wait_for(lock, pause, [this] { return m_stopping; }))
                return;
            lock.unlock();
            log.write(kLogNormal, "retry start.");
            std::string detail;
            std::string error;
            bool back = logIn(detail) == relay::CV_ERROR_SUCCESS;
            if (back && !startListeners(error)) {
                stopListeners();
                m_sdk.Logout();
                back = false;
            }
            lock.lock();
            // Back online, so the loop returns to waiting for the next drop; logIn has already
            // reset m_dropped, so the wait does not wake at once.
            if (back)
                break;
            pause = m_settings.retryAfterDrop;
        }
    }
}

// A second call returns at once. The watcher is joined first, so no reconnection runs while the
// listeners close and the handler is cleared.
void RelaySession::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
        m_changed.notify_all();
    }
    if (m_watcher.joinable())
        m_watcher.join();
    stopListeners();
    m_sdk.Logout();
    m_sdk.SetDisconnectHandler(nullptr, nullptr);
}

std::string RelaySession::relayAddress() const
{
    std::lock_guard lock(m_mutex);
    return m_relayAddress;
}

}  // namespace velmora
