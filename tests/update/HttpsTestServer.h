#pragma once
// A small HTTPS server on 127.0.0.1 for the updater's tests, with certificates from a
// throw-away authority: it answers each path with a set response and counts requests.

#include "support/TestCa.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora::testing {

struct TestResponse {
    int status = 200;
    std::string body{};
    // Sent as the announced length instead of the body's when set, to cut a body short.
    std::optional<std::size_t> announcedLength{};
    // Pause after every 8 KiB of body, for transfers that must still run when a test acts.
    std::chrono::milliseconds pause{0};
    std::string location{};  // sent as a Location header when not empty
    bool rawBytesOnly = false;  // send body alone, without a status line or headers
};

class HttpsTestServer {
public:
    enum class Identity { Correct, WrongName };
    explicit HttpsTestServer(Identity identity = Identity::Correct);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // Paths without a response get 404.
    void set(const std::string& path, TestResponse response);
    std::string url(const std::string& path) const;
    int requests(const std::string& path) const;
    std::string lastUserAgent() const;

private:
    void serveLoop();
    void serveOne(int connection);

    int m_listener = -1;
    std::uint16_t m_port = 0;
    void* m_context = nullptr;  // SSL_CTX
    mutable std::mutex m_mutex;  // guards the three tables below
    std::map<std::string, TestResponse> m_responses;
    std::map<std::string, int> m_requests;
    std::string m_lastUserAgent;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace velmora::testing
