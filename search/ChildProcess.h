#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora {

// A program run as a child process from an argument vector, never through a shell: the
// program is looked up in PATH, its standard input is /dev/null and its standard output
// and error are pipes the parent reads. The object owns the process: when it goes, a child
// still running is killed and reaped, so no zombie and no stray process outlive it.
class ChildProcess {
public:
    // Whether the child gets a process group of its own, which stop() then signals as a
    // whole (helpers the program started go with it).
    enum class Group { Inherit, Own };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts arguments[0] with arguments. Returns 0, or the errno of the failure: ENOENT
    // when the program is not found in PATH.
    [[nodiscard]] int start(const std::vector<std::string>& arguments, Group group = Group::Inherit);

    // Reads standard output and error until both end or timeout passes, then waits for
    // the exit. Returns the exit status, or -1 when the child was killed for taking too
    // long or ended by a signal.
    int run(std::string& out, std::string& err, std::chrono::milliseconds timeout);

    // Reads one line of standard error, waiting at most timeout; false when none came in
    // time (line is then empty) or the stream ended (ended() then tells).
    bool readErrorLine(std::string& line, std::chrono::milliseconds timeout);
    bool errorEnded() const { return m_errorFd < 0; }

    // Asks the child to end (SIGTERM), waits up to grace, then kills it. Returns the exit
    // status, or -1 when it ended by a signal or had to be killed.
    int stop(std::chrono::milliseconds grace);

    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

private:
    void closeStreams();
    int reap(int options, bool& done);
    void signal(int number);

    pid_t m_pid = -1;
    Group m_group = Group::Inherit;
    int m_outFd = -1;
    int m_errorFd = -1;
    std::string m_errorPending;  // bytes of standard error read past the last full line
};

}  // namespace velmora
