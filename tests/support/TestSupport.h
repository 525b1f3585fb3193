#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
// Entries of folder whose names do not begin with "." (so /proc/PID/fd counts descriptors
// and /proc/PID/task threads); 0 when it cannot be read.
int countEntries(const std::string& folder);

struct CommandResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Runs the velmoradesk binary with arguments and waits for it.
CommandResult runVelmoradesk(const std::vector<std::string>& arguments);

// Writes a profile with the test account, password and node "node", plus settings
// ("Section.Key=Value"), as `velmoradesk set` does.
void prepareProfile(const std::string& profileDir, const std::vector<std::string>& settings = {});

// "Basic <base64 of user:password>".
std::string basicCredentials(const std::string& user, const std::string& password);

// How the web API writes a path: every character as "%uXXXX" (ASCII text only).
std::string unicodeEscaped(const std::string& ascii);
// The day the ticket list shows for an expiry: "2026年12月12日" in local time.
std::string localDate(std::int64_t seconds);

struct CurlResult {
    int exitStatus = -1;
    int httpStatus = 0;
    std::string body;  // what curl wrote to standard output
};
// Runs curl with arguments; "-s -o - -w" are added so the last line carries the status.
CurlResult runCurl(std::vector<std::string> arguments);

// The fields of a /proc/PID/stat (or /proc/PID/task/TID/stat) file after the program's
// name: [0] the state, [11] and [12] the user and system CPU ticks. Empty when unreadable.
std::vector<std::string> procStatFields(const std::string& statPath);

// Built with the sanitizers, whose runtime needs free descriptors of its own (its type
// checks open a pipe): a test that runs a program out of open files cannot run there.
#ifdef VELMORA_SANITIZED
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// The real server in a child process: `velmoradesk serve --profile-dir DIR --port 0 ...`.
class ServerProcess {
public:
    // Prepares a profile with an account, a password and the node name "node" unless the
    // profile folder already holds one. descriptorLimit, when not 0, is the server's limit
    // of open files.
    explicit ServerProcess(const std::string& profileDir, std::vector<std::string> extraArguments = {},
                           std::size_t descriptorLimit = 0);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t port() const { return m_port; }
    const std::string& readyLine() const { return m_readyLine; }
    // The lines printed after the ready line at start, read until output has been quiet
    // for a moment.
    std::vector<std::string> linesAfterReadyLine();
    pid_t pid() const { return m_pid; }
    // Sends signal and waits for the exit; the exit status, or -1 after timeout.
    int stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    static constexpr const char* kAccount = "me@example.com";
    static constexpr const char* kPassword = "secret-pass";
    static constexpr const char* kNode = "node";

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::uint16_t m_port = 0;
    std::string m_readyLine;
    std::string m_laterOutput;  // read together with the ready line
};

// A suite whose tests share one real server, started on a fresh profile with the public
// site on before the first test and stopped after the last. A suite that needs files puts
// them in place in its own SetUpTestSuite, after calling this one's.
class SharedServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // The private folder of the profile.
    static std::string storage() { return s_dir->path() + "/RootDir/MyStorage"; }
    // An address of the server.
    static std::string url(const std::string& path);

    static TempDir* s_dir;
    static ServerProcess* s_server;
};

// A raw TCP client on 127.0.0.1, for exact bytes in and out.
class RawClient {
public:
    explicit RawClient(std::uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_descriptor >= 0; }
    // True when every byte was handed over; false once the connection failed (a reset).
    bool send(const std::string& bytes);
    // Reads one response: the head and as many body bytes as its Content-Length says.
    // Empty when the connection closed (or nothing came) before a full head.
    std::string readResponse(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Everything until the server closes, or what arrived until timeout.
    std::string readUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when the server closes the connection within timeout (end of stream or reset).
    bool closedWithin(std::chrono::milliseconds timeout);
    void shutdownSending();

private:
    // Waits for bytes; false on timeout; appends to m_pending, sets m_closed at the end.
    bool receiveMore(std::chrono::steady_clock::time_point deadline);

    int m_descriptor = -1;
    std::string m_pending;
    bool m_closed = false;
};

// The head of a response split into its status line and header fields (names as sent).
struct ParsedResponse {
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(const std::string& name) const;
};
ParsedResponse parseResponse(const std::string& bytes);

}  // namespace velmora::testing
