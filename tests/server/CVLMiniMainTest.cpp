// The server controller against a scripted relay and a scripted router: the retry policy of
// the first login, a stop while retrying, a dropped tunnel and the reconnection, the router
// mapping, and the events, statuses and log lines of each.
#include "server/CVLMiniMain.h"

#include "core/AppLog.h"
#include "http/ServerParams.h"
#include "relay/client/CorvaneError.h"
#include "relay/client/ICorvaneSdk.h"
#include "server/PortMapper.h"
#include "server/ServerEvents.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// The fake returns this as its relay address. The relayAddress check and the address-pair event
// expect exactly this text.
constexpr const char* kRelayAddress = "https://relay.test/node/";

// Logs in with the next code of its script (0 succeeds; an empty script succeeds), and
// drops the link when the test says so, on a thread of its own as the real library does.
class ScriptedSdk final : public relay::ICorvaneSdk {
public:
    // Login uses one code per call, in order; once the deque is empty, every further login
    // succeeds.
    explicit ScriptedSdk(std::deque<int> codes) : m_codes(std::move(codes)) {}
    // Joins the drop thread, so the handler run started by drop has finished before the fake is
    // destroyed.
    ~ScriptedSdk() { dropThreadJoin(); }

    int GetLastError() const override { return m_lastError; }
    int SetBrokerAddress(const char*) override { return 0; }
    int SetAccount(const char*) override { return 0; }
    int SetPassword(const char*) override { return 0; }
    int SetCipherSuite(const char*) override { return 0; }
    int SetNoDelay(int) override { return 0; }
    int SetKeepAlive(int) override { return 0; }
    int SetWindowTuning(int) override { return 0; }
    const char* GetRelayAddress() const override { return kRelayAddress; }
    int SetClientId(const char*) override { return 0; }
    // Reports success as 1 and failure as 0, and keeps the scripted code for GetLastError.
    // m_linked records whether a later Logout must call the disconnect handler. Each call wakes
    // waitForLogins.
    int Login() override
    {
        std::lock_guard lock(m_mutex);
        ++m_logins;
        const int code = m_codes.empty() ? 0 : m_codes.front();
        if (!m_codes.empty())
            m_codes.pop_front();
        m_lastError = code;
        m_linked = code == 0;
        m_changed.notify_all();
        return code == 0 ? 1 : 0;
    }
    void SetDisconnectHandler(DisconnectHandler handler, void* context) override
    {
        std::lock_guard lock(m_mutex);
        m_handler = handler;
        m_context = context;
    }
    // The handler is called only while linked, and after the lock is released, so a handler that
    // calls back into this fake does not block on m_mutex. Logout itself always returns 1.
    int Logout() override
    {
        std::unique_lock lock(m_mutex);
        ++m_logouts;
        if (m_linked) {
            m_linked = false;
            auto [handler, context] = std::pair(m_handler, m_context);
            lock.unlock();
            if (handler != nullptr)
                handler(context);
        }
        return 1;
    }
    // No sockets are made here. The tests that log in supply relay listeners through ListenerLog's
    // factory instead.
    relay::ICorvaneSocket* CreateSocket(int) override { return nullptr; }
    int GetNameInfo(const sockaddr*, socklen_t, char*, std::size_t, char*, std::size_t, int) override { return -1; }
    int SetMode(int) override { return 0; }
    int SetNodeName(const char*) override { return 0; }
    int SetBrokerCaFile(const char*) override { return 0; }

    // The relay goes away while the node serves.
    void drop()
    {
        // The link is marked down first, and the handler then runs on a new thread, as a real
        // dropped link would be reported. A later Logout therefore calls no handler a second time.
        // drop may be called only once per fake, because assigning to a joinable m_dropThread
        // terminates the program.
        std::lock_guard lock(m_mutex);
        m_linked = false;
        m_dropThread = std::thread([handler = m_handler, context = m_context] {
            if (handler != nullptr)
                handler(context);
        });
    }
    int logins() const
    {
        std::lock_guard lock(m_mutex);
        return m_logins;
    }
    int logouts() const
    {
        std::lock_guard lock(m_mutex);
        return m_logouts;
    }
    // Gives up after ten seconds; the expectations that follow then report the shortfall.
    void waitForLogins(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 10s, [&] { return m_logins >= count; });
    }

private:
    void dropThreadJoin()
    {
        if (m_dropThread.joinable())
            m_dropThread.join();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_codes;
    int m_lastError = 0;
    int m_logins = 0;
    int m_logouts = 0;
    bool m_linked = false;
    DisconnectHandler m_handler = nullptr;
    void* m_context = nullptr;
    std::thread m_dropThread;
};

// Every event as one text, with the status the run had when it was sent.
class RecordedEvents final : public ServerEvents {
public:
    void watch(const CVLMiniMain& controller) { m_controller = &controller; }

    // Address-pair states are tagged pair and all other states state, so the expected lists tell
    // them apart.
    void serverState(int kind, const std::string& text) override
    {
        // The event text is the tag followed by the sent text, for example state Connect.
        record((kind == kAddressPair ? "pair " : "state ") + text);
    }
    void serverAddress(const std::string& text) override { record("address " + text); }

    std::vector<std::string> texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    // "<code> <text>" of the status when the event numbered index was sent.
    std::string statusAt(std::size_t index) const
    {
        std::lock_guard lock(m_mutex);
        return index < m_statuses.size() ? m_statuses[index] : "";
    }
    // Waits until text has been sent count times.
    bool waitFor(const std::string& text, int count = 1)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return std::count(m_texts.begin(), m_texts.end(), text) >= count; });
    }

private:
    // Saves the controller's status and status text at the moment of each event. watch must be
    // called before the first event, because m_controller is dereferenced without a check.
    void record(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(text);
        const auto params = m_controller->params();
        m_statuses.push_back(std::to_string(static_cast<int>(params->status())) + " " + params->statusText());
        m_changed.notify_all();
    }

    const CVLMiniMain* m_controller = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_texts;
    std::vector<std::string> m_statuses;
};

// A relay listener that only says which port it was made for.
class ListenerLog {
public:
    // Each listener the factory makes records its port. With listens false, listen fails, which
    // the relay-refusal test relies on.
    CVLMiniMain::RelayListenerFactory factory(bool listens = true)
    {
        return [this, listens](relay::ICorvaneSdk&, std::shared_ptr<ServerParams>,
                               std::shared_ptr<const MethodHandlerFactory>, std::uint16_t port) {
            std::lock_guard lock(m_mutex);
            m_ports.push_back(port);
            return std::make_unique<Listener>(listens);
        };
    }
    std::vector<std::uint16_t> ports() const
    {
        std::lock_guard lock(m_mutex);
        return m_ports;
    }

private:
    struct Listener final : CVLMiniMain::RelayListener {
        explicit Listener(bool listens) : m_listens(listens) {}
        bool listen() override { return m_listens; }
        void start() override {}
        void terminate() override {}
        bool m_listens;
    };
    mutable std::mutex m_mutex;
    std::vector<std::uint16_t> m_ports;
};

// Answers addPortMapping from its script and with empty text once the script runs out. It records
// each local address passed in and each address removed.
class ScriptedRouter final : public PortMapper {
public:
    explicit ScriptedRouter(std::deque<std::string> answers) : m_answers(std::move(answers)) {}
    std::string findLocalAddress() override { return "192.168.1.20"; }
    std::string addPortMapping(const std::string& localAddress) override
    {
        added.push_back(localAddress);
        if (m_answers.empty())
            return "";
        std::string answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    void removePortMapping(const std::string& serverAddress) override { removed.push_back(serverAddress); }

    std::vector<std::string> added;
    std::vector<std::string> removed;

private:
    std::deque<std::string> m_answers;
};

class CVLMiniMainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test logs to its own temporary file, so count reads back only that run's lines.
        AppLog::instance().open(m_dir.file("app.log"));
        AppLog::instance().setMask(kLogNormal | kLogRelayDetails);
    }
    void TearDown() override { AppLog::instance().close(); }

    // With relay false, the broker and relay account stay empty; the router test uses this for a
    // run without a relay.
    CVLMiniMain::Settings settings(bool relay, bool publicAccess = false, bool upnp = false)
    {
        CVLMiniMain::Settings s;
        Profile& p = s.profile;
        p.account = "me@example.com";
        p.password = "secret";
        p.nodeName = "node";
        p.rootPath = m_dir.file("root");
        p.mappingDirMyStorage = m_dir.file("root/MyStorage");
        p.mappingDirPublicHtml = m_dir.file("root/public_html");
        p.authPath = m_dir.file("auth");
        p.profilePath = m_dir.file("profile.ini");
        p.publicAccess = publicAccess;
        p.upnp = upnp;
        if (relay) {
            p.broker = "relay.test:9443";
            p.relayAccount = "relay@example.com";
            p.relayPassword = "relay-pass";
        }
        // The mapped storage and auth folders must exist before the controller starts;
        // root/public_html is not created here.
        std::filesystem::create_directories(p.mappingDirMyStorage);
        std::filesystem::create_directories(p.authPath);
        s.serverAddress = "192.168.1.20:8080";
        s.programFolder = m_dir.path();
        // Port 0 lets the system choose a free port; tests read the real number back through
        // localPort.
        s.localPort = 0;
        return s;
    }

    // Pauses of a few milliseconds keep the sixteen-login retry cases fast; a test that needs a
    // long pause overrides a single field.
    static CVLMiniMain::Delays shortDelays()
    {
        return {.firstRetry = 1ms, .quietAfterDrop = 20ms, .retryAfterDrop = 20ms, .mappingRetry = 1ms,
                .stopPoll = 5ms};
    }

    // Each search resumes one byte after the last hit, so overlapping occurrences are counted too.
    int count(const std::string& line) const
    {
        const std::string text = readFile(m_dir.file("app.log"));
        int found = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++found;
        return found;
    }

    // Returns true only if a TCP connect to the loopback port succeeds, which shows whether the
    // local listener is still open.
    static bool connects(std::uint16_t port)
    {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(descriptor);
        return connected;
    }

    TempDir m_dir;
};

TEST_F(CVLMiniMainTest, FailedFirstLoginsEndTheRunWithTheirStatusAndLogLines)
{
    // Status code 1 and the status text joined by a space, in the form statusAt returns.
    const std::string gaveUp = "1 使用不能です。ネットワークが切断されています。";
    struct Case {
        const char* name;
        std::deque<int> codes;
        int logins;
        std::string statusAtDisconnect;
        std::vector<std::string> lines;  // each expected once
    };
    // Transient codes give sixteen logins, with a CV_ERROR_RETRY_OK line for each of the fifteen
    // retries. The account, certificate, proxy and other codes stop after one login. The status
    // left at disconnect differs by code, and so do the final log lines.
    const Case cases[] = {
        {"transient code 7 every time", std::deque<int>(20, relay::CV_ERROR_RESOURCE_BUSY), 16, gaveUp,
         {"Gave up connection.", "Critical Error."}},
        {"transient until the last attempt",
         [] {
             std::deque<int> codes(15, relay::CV_ERROR_SESSION_ERROR);
             // The sixteenth login fails with a different code, yet the run still ends with the
             // give-up status and no Critical Error line.
             codes.push_back(relay::CV_ERROR_SSL_HANDSHAKE);
             return codes;
         }(),
         16, gaveUp, {"Gave up connection."}},
        {"account refused", {relay::CV_ERROR_AUTH}, 1, "1 ", {" Can't use account.", "Critical Error."}},
        {"server certificate", {relay::CV_ERROR_SRV_CRT}, 1, "0 ", {"Impossible of retry."}},
        {"proxy authentication", {relay::CV_ERROR_PROXY_AUTH}, 1, "0 ", {"Impossible of retry."}},
        {"any other code", {relay::CV_ERROR_DISCONN}, 1, "1 " + relay::loginErrorText(relay::CV_ERROR_DISCONN),
         {"Critical Error."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh log, so count sees only its own lines.
        std::filesystem::remove(m_dir.file("app.log"));
        AppLog::instance().open(m_dir.file("app.log"));
        ScriptedSdk sdk(c.codes);
        RecordedEvents events;
        ListenerLog listeners;
        CVLMiniMain controller(events, &sdk, nullptr, settings(true), shortDelays());
        controller.setRelayListenerFactory(listeners.factory());
        events.watch(controller);

        // ServerThread returns 0 when the run ends by failure, and 1 when requestStop ends it, as
        // the later tests show.
        EXPECT_EQ(controller.ServerThread(), 0);
        EXPECT_EQ(sdk.logins(), c.logins);
        EXPECT_EQ(count("CV-Connect start"), c.logins);
        EXPECT_EQ(count("CV_ERROR_RETRY_OK."), c.logins - 1);
        for (const std::string& line : c.lines)
            EXPECT_EQ(count(line), 1) << line;
        // The three events are the same for every failure; only the status recorded with them
        // differs.
        EXPECT_EQ(events.texts(), (std::vector<std::string>{"state Connect", "state Disconnect", "state Login"}));
        EXPECT_EQ(events.statusAt(1), c.statusAtDisconnect);
        EXPECT_EQ(events.statusAt(2), c.statusAtDisconnect);  // "Login" comes before the final status
        EXPECT_EQ(controller.params()->status(), ServiceStatus::NotAvailable);
        EXPECT_EQ(controller.params()->statusText(), "利用できません。");
        // No relay listener is made, because no login succeeded.
        EXPECT_TRUE(listeners.ports().empty());
        // The local web server starts exactly once, even though the relay never connects.
        EXPECT_EQ(count("LocalWebServer " + std::to_string(controller.localPort()) + "port start"), 1);
        EXPECT_NE(controller.failure().find("cannot log in to the relay relay.test:9443"), std::string::npos);
        // The local listener is stopped with the run.
        EXPECT_FALSE(connects(controller.localPort()));
    }
}

TEST_F(CVLMiniMainTest, StopWhileRetryingEndsBeforeTheNextLogin)
{
    ScriptedSdk sdk(std::deque<int>(20, relay::CV_ERROR_SESSION_ERROR));
    RecordedEvents events;
    auto delays = shortDelays();
    delays.firstRetry = 10s;  // the stop must cut the pause short
    CVLMiniMain controller(events, &sdk, nullptr, settings(true), delays);
    events.watch(controller);
    int result = -1;
    std::thread run([&] { result = controller.ServerThread(); });
    // Stops only after the first login, so the controller is already inside its ten-second retry
    // pause.
    sdk.waitForLogins(1);
    controller.requestStop();
    run.join();
    // A requested stop returns 1, and no second login takes place.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sdk.logins(), 1);
    EXPECT_EQ(count("Gave up connection."), 0);
    EXPECT_EQ(events.texts(), (std::vector<std::string>{"state Connect", "state Disconnect", "state Login"}));
}

TEST_F(CVLMiniMainTest, DroppedTunnelIsTornDownAndLoggedInAgainWhileTheLocalListenerServes)
{
    // First login succeeds; after the drop one transient failure, then back in.
    ScriptedSdk sdk({0, relay::CV_ERROR_SESSION_ERROR, 0});
    RecordedEvents events;
    ListenerLog listeners;
    CVLMiniMain controller(events, &sdk, nullptr, settings(true, true), shortDelays());
    controller.setRelayListenerFactory(listeners.factory());
    events.watch(controller);
    int result = -1;
    std::thread run([&] { result = controller.ServerThread(); });

    // The first Logout event marks a run that is serving. Event 1 is that Logout, and its status
    // is available, code 2.
    ASSERT_TRUE(events.waitFor("state Logout"));
    EXPECT_EQ(events.statusAt(1), "2 利用できます");
    EXPECT_EQ(controller.params()->relayAddress(), kRelayAddress);
    // With public access on, a relay listener is made for port 80 as well as 8080.
    EXPECT_EQ(listeners.ports(), (std::vector<std::uint16_t>{80, 8080}));
    for (const char* line : {"ServerThread Start.", "CVAccount(relay@example.com) BrokerURL(relay.test:9443)",
                             "CVIPAddr：https://relay.test/node/", "WebServer 80port listening Server Start.",
                             "8080 listening listening Server Start."})
        EXPECT_EQ(count(line), 1) << line;

    // The handler fires on the fake's own thread, so the controller learns of the drop while its
    // run thread is busy elsewhere.
    sdk.drop();
    // A second Logout event means the tunnel was torn down and logged in again after one transient
    // failure, three logins in all. Both listeners are made again, while the local listener stays
    // open.
    ASSERT_TRUE(events.waitFor("state Logout", 2));
    EXPECT_EQ(count("Unexpected disconnect."), 1);
    EXPECT_EQ(count("retry start."), 1);
    EXPECT_EQ(count("CV_ERROR_RETRY_OK."), 1);
    EXPECT_EQ(sdk.logins(), 3);
    EXPECT_EQ(listeners.ports(), (std::vector<std::uint16_t>{80, 8080, 80, 8080}));
    EXPECT_TRUE(connects(controller.localPort()));
    EXPECT_EQ(count("LocalWebServer " + std::to_string(controller.localPort()) + "port start"), 1);  // never restarted

    controller.requestStop();
    run.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(count("Unexpected disconnect."), 1);  // the logout at stop is not a drop
    EXPECT_FALSE(connects(controller.localPort()));
    const std::string pair = "pair 192.168.1.20/" + std::string(kRelayAddress);
    // Each connected cycle sends Connect, Logout, the address pair, Disconnect and Login, so the
    // reconnection repeats the same five events.
    EXPECT_EQ(events.texts(), (std::vector<std::string>{"state Connect", "state Logout", pair, "state Disconnect",
                                                        "state Login", "state Connect", "state Logout", pair,
                                                        "state Disconnect", "state Login"}));
    EXPECT_EQ(controller.params()->statusText(), "利用できません。");
}

TEST_F(CVLMiniMainTest, RelayRefusingThePortEndsTheRun)
{
    ScriptedSdk sdk({0});
    RecordedEvents events;
    ListenerLog listeners;
    CVLMiniMain controller(events, &sdk, nullptr, settings(true), shortDelays());
    controller.setRelayListenerFactory(listeners.factory(false));
    events.watch(controller);
    EXPECT_EQ(controller.ServerThread(), 0);
    // The failure of the first listener ends the run, so 8080 is the only port tried.
    EXPECT_EQ(listeners.ports(), (std::vector<std::uint16_t>{8080}));  // public access off: no port 80
    EXPECT_EQ(count("WebServer 8080port listening Failed."), 1);
    EXPECT_EQ(count("Unexpected disconnect."), 0);
    // The controller logs out once after the listener fails. The handler that this logout calls is
    // not logged as an unexpected disconnect.
    EXPECT_EQ(sdk.logouts(), 1);
    EXPECT_EQ(events.texts(), (std::vector<std::string>{"state Connect", "state Disconnect", "state Login"}));
}

TEST_F(CVLMiniMainTest, RouterMappingIsTriedAnnouncedAndRemovedAtStop)
{
    struct Case {
        const char* name;
        bool upnp;
        std::deque<std::string> answers;
        std::size_t tries;
        std::vector<std::string> removed;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"third try maps",
         true,
         {"", "0.0.0.0:2000", "203.0.113.7:3000"},
         3,
         {"0.0.0.0:2000", "203.0.113.7:3000"},
         {"state Connect", "address none@203.0.113.7:3000", "state Logout", "state Disconnect", "address visible",
          "state Login"}},
        {"loopback answers five times", true, std::deque<std::string>(5, "127.0.0.1:4000"), 5,
         std::vector<std::string>(5, "127.0.0.1:4000"),
         {"state Connect", "state Logout", "state Disconnect", "state Login"}},
        {"upnp off", false, {"203.0.113.7:3000"}, 0, {},
         {"state Connect", "state Logout", "state Disconnect", "state Login"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_dir.file("app.log"));
        AppLog::instance().open(m_dir.file("app.log"));
        ScriptedRouter router(c.answers);
        RecordedEvents events;
        // No relay named: the local listener is the whole run.
        CVLMiniMain controller(events, nullptr, &router, settings(false, false, c.upnp), shortDelays());
        events.watch(controller);
        int result = -1;
        std::thread run([&] { result = controller.ServerThread(); });
        ASSERT_TRUE(events.waitFor("state Logout"));
        EXPECT_EQ(controller.params()->status(), ServiceStatus::Available);
        EXPECT_EQ(count("CV-Connect start"), 0);
        controller.requestStop();
        run.join();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(router.added, std::vector<std::string>(c.tries, "192.168.1.20"));
        EXPECT_EQ(router.removed, c.removed);
        EXPECT_EQ(events.texts(), c.events);
        // Only the mapped case expects more than four events; this decides whether the UPnP lines
        // must appear.
        const bool mapped = c.events.size() > 4;
        EXPECT_EQ(count("UPnP - IP is 203.0.113.7:3000."), mapped ? 1 : 0);
        EXPECT_EQ(count("UPnP - Close port(3000)."), mapped ? 1 : 0);
    }
}

}  // namespace
}  // namespace velmora::testing
