/*
 * Implements the relay client. Setters store settings under one mutex. Login copies them, checks
 * them, opens a TLS connection through RelayConnector and logs in through RelayLink, then keeps
 * the resulting link. When a link ends, its callback starts the user's disconnect handler on a
 * thread of its own, which Logout, the next Login and the destructor join. Sockets are made on the
 * current link, and each failure records its code for GetLastError.
 */
#include "relay/client/CorvaneSdk.h"

#include "relay/client/CorvaneError.h"
#include "relay/client/CorvaneSocket.h"
#include "relay/client/RelayConnector.h"
#include "relay/protocol/TunnelOpening.h"

#include <netdb.h>

#include <algorithm>
#include <cstring>

namespace velmora::relay {

namespace {

// These are the only cipher and mode Login accepts; any other setting is refused before a
// connection is opened.
constexpr std::string_view kCipherLabel = "AES128-SHA";
constexpr std::uint32_t kServingMode = 3;

bool isClientId(const std::string& id)
{
    // Requires exactly 32 lower-case hexadecimal digits; an id in upper case or with 31 digits is
    // refused.
    return id.size() == 32
           && std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

CorvaneSdk::~CorvaneSdk()
{
    // Joining after Logout leaves no joinable handler thread, whose destruction would call
    // std::terminate.
    Logout();
    joinHandler();
}

int CorvaneSdk::fail(int code)
{
    // The interface's calls return 1 for success and 0 for failure; the code itself goes to
    // m_lastError.
    m_lastError = code;
    return 0;
}

int CorvaneSdk::setText(std::string& field, const char* value, std::size_t limit)
{
    // A null value, or one longer than limit bytes, is refused and leaves the field as it was.
    if (value == nullptr || std::strlen(value) > limit)
        return fail(CV_ERROR_INPUT_VALUE);
    std::lock_guard lock(m_mutex);
    field = value;
    return 1;
}

int CorvaneSdk::SetBrokerAddress(const char* hostAndPort)
{
    return setText(m_broker, hostAndPort, kMaxSettingBytes);
}

int CorvaneSdk::SetAccount(const char* account)
{
    return setText(m_account, account, kMaxSettingBytes);
}

int CorvaneSdk::SetPassword(const char* password)
{
    return setText(m_password, password, kMaxSettingBytes);
}

int CorvaneSdk::SetCipherSuite(const char* suite)
{
    return setText(m_cipher, suite, kMaxSettingBytes);
}

int CorvaneSdk::SetClientId(const char* clientId)
{
    return setText(m_clientId, clientId, kMaxSettingBytes);
}

int CorvaneSdk::SetNodeName(const char* nodeName)
{
    // The node name may be up to 255 bytes here; Login checks its form and its 1-to-64 length
    // again.
    return setText(m_nodeName, nodeName, 255);
}

int CorvaneSdk::SetBrokerCaFile(const char* path)
{
    return setText(m_caFile, path, 4096);
}

int CorvaneSdk::SetNoDelay(int on)
{
    std::lock_guard lock(m_mutex);
    m_noDelay = on != 0;
    return 1;
}

int CorvaneSdk::SetKeepAlive(int on)
{
    std::lock_guard lock(m_mutex);
    m_keepAlive = on != 0;
    return 1;
}

int CorvaneSdk::SetWindowTuning(int on)
{
    std::lock_guard lock(m_mutex);
    m_windowTuning = on != 0;
    return 1;
}

int CorvaneSdk::SetMode(int mode)
{
    std::lock_guard lock(m_mutex);
    m_mode = mode;
    return 1;
}

const char* CorvaneSdk::GetRelayAddress() const
{
    std::lock_guard lock(m_mutex);
    // The pointer refers to m_relayAddress, which the next Login clears and replaces.
    return m_relayAddress.c_str();
}

std::string CorvaneSdk::lastFailureDetail() const
{
    std::lock_guard lock(m_mutex);
    return m_failureDetail;
}

void CorvaneSdk::SetDisconnectHandler(DisconnectHandler handler, void* context)
{
    std::lock_guard lock(m_mutex);
    m_handler = handler;
    m_handlerContext = context;
}

int CorvaneSdk::Login()
{
    RelayConnector::Settings settings;
    RelayLink::Login login;
    {
        std::lock_guard lock(m_mutex);
        // Only a live link refuses a login; a link that has ended is replaced by the new one.
        if (m_link && m_link->alive()) {
            m_failureDetail = "already logged in";
            return fail(CV_ERROR_ISCONN);
        }
    }
    // The handler of the previous link has finished before a new link can end.
    Logout();
    joinHandler();

    // Records the words for lastFailureDetail and the code for GetLastError, and returns 0.
    auto refuse = [this](int code, std::string detail) {
        std::lock_guard lock(m_mutex);
        m_failureDetail = std::move(detail);
        return fail(code);
    };
    std::string cipher;
    {
        // The settings are copied under the lock, so setters called during the network steps
        // change only the next login.
        std::lock_guard lock(m_mutex);
        // Cleared before the checks, so after a failed login GetRelayAddress gives an empty text.
        m_relayAddress.clear();
        cipher = m_cipher;
        settings.broker = m_broker;
        settings.nodeName = m_nodeName;
        settings.caFile = m_caFile;
        settings.noDelay = m_noDelay;
        settings.keepAlive = m_keepAlive;
        settings.timeout = m_timeout;
        login.account = m_account;
        login.password = m_password;
        login.clientId = m_clientId;
        login.mode = static_cast<std::uint32_t>(m_mode);
        login.windowTuning = m_windowTuning;
        login.liveness = m_liveness;
    }
    if (cipher != kCipherLabel)
        return refuse(CV_ERROR_NO_CIPHER, "cipher \"" + cipher + "\" is not offered (only AES128-SHA)");
    if (login.mode != kServingMode)
        return refuse(CV_ERROR_INPUT_VALUE, "mode " + std::to_string(login.mode) + " is not offered (only 3)");
    if (!RelayConnector::parseBroker(settings.broker))
        return refuse(CV_ERROR_BROKER_URI, "malformed relay address \"" + settings.broker + "\" (host:port expected)");
    if (login.account.empty() || login.password.empty())
        return refuse(CV_ERROR_INPUT_VALUE, "the relay account or password is empty");
    if (!isClientId(login.clientId))
        return refuse(CV_ERROR_INPUT_VALUE, "the client id is not 32 lower-case hexadecimal digits");
    if (!isValidNodeName(settings.nodeName))
        return refuse(CV_ERROR_INPUT_VALUE, "the node name \"" + settings.nodeName
                                                + "\" is not 1 to 64 letters, digits, '-', '_' or '.'");

    auto connection = std::make_unique<TlsConnection>();
    std::string leftover;
    std::string detail;
    // open fills leftover and detail; leftover goes on to logIn together with the connection.
    if (const int code = RelayConnector::open(settings, *connection, leftover, detail); code != CV_ERROR_SUCCESS)
        return refuse(code, detail);
    std::shared_ptr<RelayLink> link;
    std::string relayAddress;
    // The link reports its end through linkEnded, which may start the disconnect handler.
    const int code = RelayLink::logIn(std::move(connection), std::move(leftover), login, [this] { linkEnded(); },
                                      link, relayAddress, detail);
    if (code != CV_ERROR_SUCCESS)
        return refuse(code, detail);

    // Only a full success stores the link and clears both the last error and the failure detail.
    std::lock_guard lock(m_mutex);
    m_link = std::move(link);
    m_relayAddress = relayAddress;
    m_failureDetail.clear();
    m_lastError = CV_ERROR_SUCCESS;
    return 1;
}

void CorvaneSdk::linkEnded()
{
    std::lock_guard lock(m_mutex);
    // With no handler set nothing runs. While a handler thread is still unjoined, no second one
    // starts, so each link starts at most one.
    if (m_handler == nullptr || m_handlerThread.joinable())
        return;
    // The handler and context are copied, so a later SetDisconnectHandler does not change a
    // handler that has already started.
    m_handlerThread = std::thread([handler = m_handler, context = m_handlerContext] { handler(context); });
}

void CorvaneSdk::joinHandler()
{
    std::thread handler;
    {
        std::lock_guard lock(m_mutex);
        // A handler that calls Logout or Login runs on this thread. Joining itself would throw, so
        // it returns and leaves the thread for a later join.
        if (!m_handlerThread.joinable() || m_handlerThread.get_id() == std::this_thread::get_id())
            return;
        // The thread is moved out and joined without the lock, because the handler may call
        // methods that take m_mutex.
        handler = std::move(m_handlerThread);
    }
    handler.join();
}

int CorvaneSdk::Logout()
{
    // logOut runs without the lock held, because ending the link calls back into linkEnded, which
    // takes m_mutex.
    std::shared_ptr<RelayLink> link;
    {
        std::lock_guard lock(m_mutex);
        // Taking the link under the lock means a second Logout finds none and returns 1 at once.
        link = std::move(m_link);
    }
    if (!link)
        return 1;
    link->logOut();  // the link's end starts the handler
    joinHandler();
    return 1;
}

ICorvaneSocket* CorvaneSdk::CreateSocket(int kind)
{
    std::lock_guard lock(m_mutex);
    // Only kind 0 is offered. Each refusal leaves its reason in m_lastError and returns null.
    if (kind != 0) {
        m_lastError = CV_ERROR_NOT_SUPPORT_SOCKET;
        return nullptr;
    }
    if (!m_link) {
        m_lastError = CV_ERROR_NOT_INITIALISED;
        return nullptr;
    }
    if (!m_link->alive()) {
        m_lastError = CV_ERROR_DISCONN;
        return nullptr;
    }
    return new CorvaneSocket(m_link);
}

int CorvaneSdk::GetNameInfo(const sockaddr* address, socklen_t length, char* host, std::size_t hostSize,
                            char* service, std::size_t serviceSize, int)
{
    // Relay peers are known only by number, whatever the flags ask.
    if (address == nullptr
        || ::getnameinfo(address, length, host, static_cast<socklen_t>(hostSize), service,
                         static_cast<socklen_t>(serviceSize), NI_NUMERICHOST | NI_NUMERICSERV)
               != 0) {
        // Failure returns -1 rather than 0 and records CV_ERROR_INPUT_VALUE. m_lastError is
        // atomic, so no lock is taken here.
        m_lastError = CV_ERROR_INPUT_VALUE;
        return -1;
    }
    return 0;
}

}  // namespace velmora::relay
