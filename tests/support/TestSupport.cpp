/*
 * Shared helpers for the tests: temporary folders, whole-file reads and writes, running the
 * velmoradesk binary either to completion or as a server kept alive, running curl, a raw TCP
 * client that reads HTTP answers, and a parser for those answers. ServerProcess starts "serve" on
 * port 0 and learns the chosen port from the first line the server prints. RawClient keeps the
 * bytes it received but has not handed out in m_pending, so one receive may hold several answers
 * and readResponse hands them out one at a time. SharedServerTest keeps one server and one profile
 * folder for a whole suite.
 */
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <iterator>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::testing {

namespace {

// Blocks until end of file or an error, so it returns only after every writer of the pipe has
// closed it.
std::string drain(int descriptor)
{
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// descriptorLimit, when not 0, is the child's limit of open files (soft and hard).
pid_t spawn(const std::vector<std::string>& arguments, int* outRead, int* errRead, std::size_t descriptorLimit = 0)
{
    int out[2];
    int err[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the executed program; dup2 gives the copies on
    // 1 and 2 no close-on-exec flag, so those survive execv.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (descriptorLimit != 0) {
            // Soft and hard limits are equal, so the server cannot raise its limit back.
            const rlimit limit{descriptorLimit, descriptorLimit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::vector<char*> argv;
        // execv needs non-const char pointers, so the path is kept in a mutable string that serves
        // as argv[0].
        static std::string binary = VELMORADESK_BINARY;
        argv.push_back(binary.data());
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    *outRead = out[0];
    *errRead = err[0];
    return pid;
}

}  // namespace

TempDir::TempDir()
{
    // mkdtemp replaces the XXXXXX in the buffer itself, which is why pattern becomes the path only
    // after the call succeeds.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // Errors are ignored so the destructor never throws, even when the test left files that cannot
    // be removed.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void writeFile(const std::string& path, const std::string& contents)
{
    // Truncates, so the file holds exactly contents afterwards.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

// One TempDir and one ServerProcess shared by every test in a suite, made in SetUpTestSuite and
// deleted in TearDownTestSuite.
TempDir* SharedServerTest::s_dir = nullptr;
ServerProcess* SharedServerTest::s_server = nullptr;

void SharedServerTest::SetUpTestSuite()
{
    s_dir = new TempDir;
    prepareProfile(s_dir->path(), {"GeneralInfo.PublicAccess=1"});
    s_server = new ServerProcess(s_dir->path());
}

void SharedServerTest::TearDownTestSuite()
{
    // The server is stopped before its profile folder is removed.
    delete s_server;
    s_server = nullptr;
    delete s_dir;
    s_dir = nullptr;
}

std::string SharedServerTest::url(const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(s_server->port()) + path;
}

int countEntries(const std::string& folder)
{
    int count = 0;
    // A folder that cannot be opened counts 0.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

CommandResult runVelmoradesk(const std::vector<std::string>& arguments)
{
    int outRead = -1;
    int errRead = -1;
    const pid_t pid = spawn(arguments, &outRead, &errRead);
    CommandResult result;
    // Standard error is drained on its own thread while this thread drains standard output, so a
    // full pipe on either side cannot stall the child while the other is being read.
    std::thread errReader([&] { result.err = drain(errRead); });
    result.out = drain(outRead);
    errReader.join();
    ::close(outRead);
    ::close(errRead);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void prepareProfile(const std::string& profileDir, const std::vector<std::string>& settings)
{
    // Account, password and node name come first, and the caller's settings are appended after
    // them.
    std::vector<std::string> arguments{"set", "--profile-dir", profileDir,
                                       std::string("VelmoraInfo.Account=") + ServerProcess::kAccount,
                                       std::string("VelmoraInfo.Password=") + ServerProcess::kPassword,
                                       std::string("VelmoraInfo.NodeName=") + ServerProcess::kNode};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    const auto set = runVelmoradesk(arguments);
    if (set.exitStatus != 0)
        throw std::runtime_error("velmoradesk set failed: " + set.err);
}

std::string basicCredentials(const std::string& user, const std::string& password)
{
    // Base64 by hand: every three bytes become four characters, and a short last group is padded
    // with '='. For example "a:b" is 0x61 0x3A 0x62, whose 24 bits split as 24, 19, 41, 34, giving
    // "YTpi".
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string bytes = user + ":" + password;
    std::string encoded;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        encoded += kAlphabet[(group >> 18) & 63];
        encoded += kAlphabet[(group >> 12) & 63];
        // With one byte left over the last two characters are "=="; with two, only the last is
        // "=".
        encoded += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        encoded += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return "Basic " + encoded;
}

std::string unicodeEscaped(const std::string& ascii)
{
    std::string out;
    for (const char c : ascii) {
        char unit[8];
        // Each byte becomes %u and four hex digits, so "A" gives "%u0041".
        std::snprintf(unit, sizeof unit, "%%u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += unit;
    }
    return out;
}

std::string localDate(std::int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm fields{};
    localtime_r(&time, &fields);
    char text[64];
    // Formats the local calendar date with the 年, 月 and 日 characters between its numbers, so 0
    // seconds in a UTC zone gives "1970年1月1日".
    std::snprintf(text, sizeof text, "%d年%d月%d日", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
    return text;
}

CurlResult runCurl(std::vector<std::string> arguments)
{
    // -w appends a newline and the status code after the body, so the last newline splits them.
    // For example "ok\n200" gives body "ok" and httpStatus 200.
    std::vector<std::string> argv{"curl", "-s", "-S", "-o", "-", "-w", "\n%{http_code}"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        std::vector<char*> pointers;
        for (auto& argument : argv)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        ::execvp("curl", pointers.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output = drain(out[0]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    CurlResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto lastLine = output.rfind('\n');
    if (lastLine != std::string::npos) {
        result.httpStatus = std::atoi(output.c_str() + lastLine + 1);
        result.body = output.substr(0, lastLine);
    }
    return result;
}

std::vector<std::string> procStatFields(const std::string& statPath)
{
    // The name is in brackets and may itself hold blanks and brackets: the fields start
    // after the last closing one.
    const std::string stat = readFile(statPath);
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(nameEnd + 1));
    // Element 0 is the process state, the field that follows the bracketed name.
    return {std::istream_iterator<std::string>(fields), {}};
}

ServerProcess::ServerProcess(const std::string& profileDir, std::vector<std::string> extraArguments,
                             std::size_t descriptorLimit)
{
    // A profile folder without profile.ini first gets the test account through prepareProfile.
    if (!std::filesystem::exists(profileDir + "/profile.ini"))
        prepareProfile(profileDir);
    // Port 0 lets the server pick a free port, which it reports on its ready line.
    std::vector<std::string> arguments{"serve", "--profile-dir", profileDir, "--port", "0"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    int errRead = -1;
    m_pid = spawn(arguments, &m_stdout, &errRead, descriptorLimit);
    ::close(errRead);

    // The ready line is the first line on standard output.
    std::string line;
    pollfd wait{m_stdout, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls in 200 ms slices so the 20-second deadline is checked even while the server stays
    // silent.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&wait, 1, 200) <= 0)
            continue;
        char chunk[256];
        const ssize_t got = ::read(m_stdout, chunk, sizeof chunk);
        if (got <= 0)
            break;
        line.append(chunk, static_cast<std::size_t>(got));
    }
    m_readyLine = line.substr(0, line.find('\n'));
    if (line.find('\n') != std::string::npos)
        m_laterOutput = line.substr(line.find('\n') + 1);
    const auto portStart = m_readyLine.find("127.0.0.1:");
    if (portStart == std::string::npos) {
        // A throwing constructor never runs the destructor, so the child is killed here.
        stop(SIGKILL);
        throw std::runtime_error("server did not become ready: '" + m_readyLine + "'");
    }
    m_port = static_cast<std::uint16_t>(std::atoi(m_readyLine.c_str() + portStart + 10));
}

std::vector<std::string> ServerProcess::linesAfterReadyLine()
{
    pollfd wait{m_stdout, POLLIN, 0};
    // Reads until the output has stayed quiet for 300 ms.
    while (::poll(&wait, 1, 300) > 0) {
        char chunk[256];
        const ssize_t got = ::read(m_stdout, chunk, sizeof chunk);
        if (got <= 0)
            break;
        m_laterOutput.append(chunk, static_cast<std::size_t>(got));
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only lines ended by a newline are returned; m_laterOutput is kept, so a later call returns
    // the earlier lines again along with the new ones.
    for (std::size_t end; (end = m_laterOutput.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(m_laterOutput.substr(start, end - start));
    return lines;
}

ServerProcess::~ServerProcess()
{
    // SIGTERM first, then SIGKILL when the server has not ended within stop's timeout.
    if (m_pid > 0 && stop(SIGTERM) < 0)
        stop(SIGKILL);
    if (m_stdout >= 0)
        ::close(m_stdout);
}

int ServerProcess::stop(int signal, std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG plus a 10 ms sleep keeps checking until the deadline instead of blocking in
        // waitpid.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            // Mirrors the shell: the exit code, or 128 plus the signal number, so SIGKILL reports
            // 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

RawClient::RawClient(std::uint16_t port)
{
    m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After a failed connect the descriptor is -1, so receiveMore returns false at once.
    if (::connect(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

RawClient::~RawClient()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool RawClient::send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Loops over partial sends; MSG_NOSIGNAL turns a closed peer into a failed send instead of
        // SIGPIPE.
        const ssize_t result = ::send(m_descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result <= 0)
            return false;
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

bool RawClient::receiveMore(std::chrono::steady_clock::time_point deadline)
{
    if (m_closed || m_descriptor < 0)
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd wait{m_descriptor, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
        return false;
    char chunk[65536];
    const ssize_t got = ::recv(m_descriptor, chunk, sizeof chunk, 0);
    // 0 from recv is the peer's end of stream; m_closed makes every later call return false at
    // once.
    if (got <= 0) {
        m_closed = true;
        return false;
    }
    m_pending.append(chunk, static_cast<std::size_t>(got));
    return true;
}

std::string RawClient::readResponse(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t headEnd;
    // Receives until the blank line that ends the head; when the deadline passes first, it returns
    // an empty string and the partial bytes stay in m_pending.
    while ((headEnd = m_pending.find("\r\n\r\n")) == std::string::npos) {
        if (!receiveMore(deadline))
            return {};
    }
    headEnd += 4;
    std::size_t bodyLength = 0;
    const ParsedResponse head = parseResponse(m_pending.substr(0, headEnd));
    // A 100 Continue answer carries no body, whatever its headers say.
    const bool interim = head.statusLine.find(" 100 ") != std::string::npos;
    if (const auto length = head.header("Content-Length"); length && !interim)
        bodyLength = std::stoull(*length);
    while (m_pending.size() < headEnd + bodyLength) {
        if (!receiveMore(deadline))
            break;
    }
    // When the deadline cuts the body short, the response is whatever arrived; bytes past this
    // response stay in m_pending for the next call.
    const std::size_t take = std::min(m_pending.size(), headEnd + bodyLength);
    std::string response = m_pending.substr(0, take);
    m_pending.erase(0, take);
    return response;
}

std::string RawClient::readUntilClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (receiveMore(deadline)) {
    }
    std::string all;
    // Hands out everything buffered, including bytes left over by readResponse.
    all.swap(m_pending);
    return all;
}

bool RawClient::closedWithin(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (receiveMore(deadline)) {
    }
    return m_closed;
}

// A half-close: the server sees end of stream while this client can still read its answer.
void RawClient::shutdownSending()
{
    ::shutdown(m_descriptor, SHUT_WR);
}

std::optional<std::string> ParsedResponse::header(const std::string& name) const
{
    // Names match without regard to case, and the first match wins.
    for (const auto& [fieldName, value] : headers) {
        if (::strcasecmp(fieldName.c_str(), name.c_str()) == 0)
            return value;
    }
    return std::nullopt;
}

ParsedResponse parseResponse(const std::string& bytes)
{
    ParsedResponse parsed;
    const auto headEnd = bytes.find("\r\n\r\n");
    // Without a blank line the whole input counts as the head and the body stays empty.
    const std::string head = bytes.substr(0, headEnd);
    if (headEnd != std::string::npos)
        parsed.body = bytes.substr(headEnd + 4);
    std::size_t lineStart = 0;
    bool first = true;
    // Using <= lets the last line, which has no CRLF, be read too. For example "HTTP/1.1 200
    // OK\r\nA: b\r\n\r\nx" gives that status line, header A = b and body "x".
    while (lineStart <= head.size()) {
        auto lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = head.size();
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        if (first) {
            parsed.statusLine = line;
            first = false;
        } else if (const auto colon = line.find(": "); colon != std::string::npos) {
            parsed.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        lineStart = lineEnd + 2;
    }
    return parsed;
}

}  // namespace velmora::testing
