/*
 * Runs a program as a child with posix_spawnp, with /dev/null as its input and its output and
 * error read through two pipes whose parent ends are m_outFd and m_errorFd. Without a started
 * child, run and stop return -1. run drains both pipes with poll until they close or a deadline
 * passes, while readErrorLine takes standard error one line at a time and keeps bytes past the
 * last newline in m_errorPending, which the next run puts in front of what it reads. stop, run's
 * timeout and the destructor all end in reap, which calls waitpid and sets m_pid to -1, so each
 * child is waited for once. signal reaches the whole group when the child was given its own.
 */
#include "search/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// environ is the process's current environment, passed unchanged to the child.
extern char** environ;

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// Truncates toward zero and clamps a passed deadline to 0, so poll then only checks readiness
// without blocking; a deadline 1.9 ms away gives 1.
int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Appends what one read brings; false at the stream's end or on an error.
bool readSome(int fd, std::string& into)
{
    // One read of up to 64 KiB per call, so run goes back to poll after each read and a busy
    // stream cannot keep the loop from the other one.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        // Interrupted reads are retried; 0, meaning the writer closed, and any other error both
        // count as the stream's end.
        if (got < 0 && errno == EINTR)
            continue;
        return false;
    }
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // Setting -1 even for an already closed descriptor makes a second call harmless, which
    // closeStreams relies on after run or readErrorLine has closed one stream.
    fd = -1;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    // SIGKILL followed by a blocking waitpid, so the destructor returns only once the child is
    // gone; with its own group, the whole group is killed.
    if (m_pid > 0) {
        signal(SIGKILL);
        bool done = false;
        reap(0, done);
    }
    closeStreams();
}

int ChildProcess::start(const std::vector<std::string>& arguments, Group group)
{
    // A second start while a child still runs is refused, since m_pid and the pipe descriptors
    // hold only one child.
    if (arguments.empty() || m_pid > 0)
        return EINVAL;
    int out[2];
    int err[2];
    // Close-on-exec, so children started at the same time by other threads do not hold
    // these pipes open and keep the reader from seeing their end.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return errno;
    // The first pipe is closed when the second fails, so a failed start leaves no descriptor open.
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        return error;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order added: standard input from /dev/null, the pipes'
    // write ends onto 1 and 2, then every descriptor from 3 upward closed.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Whatever else the server holds open (a descriptor some library made without
    // close-on-exec) must not live on in a child that may outlast a connection.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group == Group::Own) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // With SETPGROUP and group 0 the child leads a new group whose id is its own pid, which is
        // what kill(-m_pid) in signal addresses.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    // The child starts with no blocked signal and default dispositions, whatever the
    // server's threads have set up for themselves.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    // SIGKILL and SIGSTOP cannot have their dispositions changed, so they are left out of the set
    // to reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    if (result != 0) {
        ::close(out[0]);
        ::close(err[0]);
        // posix_spawnp returns the error number itself instead of setting errno, and start passes
        // it on.
        return result;
    }
    m_pid = pid;
    m_group = group;
    m_outFd = out[0];
    m_errorFd = err[0];
    m_errorPending.clear();
    return 0;
}

int ChildProcess::run(std::string& out, std::string& err, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Error text that readErrorLine buffered past its last line goes first, so err holds standard
    // error in order.
    err.insert(0, m_errorPending);
    m_errorPending.clear();
    bool timedOut = false;
    while (m_outFd >= 0 || m_errorFd >= 0) {
        pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errorFd, POLLIN, 0}};
        // One deadline for the whole loop: each poll waits only for the time left. Entries with a
        // descriptor of -1 are ignored by poll, so a stream closed earlier takes no further part.
        const int ready = ::poll(fds, 2, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero ready descriptors means the deadline passed; a poll error other than EINTR takes
        // the same path.
        if (ready <= 0) {
            timedOut = true;
            break;
        }
        // POLLHUP and POLLERR also set revents, so a closed pipe leads into readSome, which
        // returns false and the descriptor is closed.
        if (fds[0].revents != 0 && !readSome(m_outFd, out))
            closeFd(m_outFd);
        if (fds[1].revents != 0 && !readSome(m_errorFd, err))
            closeFd(m_errorFd);
    }
    closeStreams();
    // On timeout the child is killed and reaped and -1 is returned; what was read so far stays in
    // out and err.
    if (timedOut) {
        signal(SIGKILL);
        bool done = false;
        reap(0, done);
        return -1;
    }
    bool done = false;
    // A blocking reap waits for the exit, since a child may close its streams before it ends.
    return reap(0, done);
}

bool ChildProcess::readErrorLine(std::string& line, std::chrono::milliseconds timeout)
{
    line.clear();
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // A full line already buffered is handed out without reading; the newline is dropped and
        // the rest stays for the next call.
        if (const std::size_t end = m_errorPending.find('\n'); end != std::string::npos) {
            line = m_errorPending.substr(0, end);
            m_errorPending.erase(0, end + 1);
            return true;
        }
        if (m_errorFd < 0) {
            // What is left after the stream's end is a last line without its end.
            line = std::move(m_errorPending);
            m_errorPending.clear();
            // An empty buffer at the stream's end gives false with line empty, which callers tell
            // apart from a timeout through errorEnded().
            return !line.empty();
        }
        pollfd fd{m_errorFd, POLLIN, 0};
        const int ready = ::poll(&fd, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // Each read appends to m_errorPending and the loop looks for a newline again, so a line
        // split over several reads comes back whole.
        if (!readSome(m_errorFd, m_errorPending))
            closeFd(m_errorFd);
    }
}

int ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (m_pid <= 0)
        return -1;
    // SIGTERM first, then a non-blocking reap every 20 ms until grace is over; a grace of 10 s
    // allows about 500 checks before SIGKILL.
    signal(SIGTERM);
    const auto deadline = Clock::now() + grace;
    for (;;) {
        bool done = false;
        const int status = reap(WNOHANG, done);
        if (done) {
            closeStreams();
            return status;
        }
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After grace the child is killed and waited for, and -1 reports the forced end.
    signal(SIGKILL);
    bool done = false;
    reap(0, done);
    closeStreams();
    return -1;
}

void ChildProcess::closeStreams()
{
    closeFd(m_outFd);
    closeFd(m_errorFd);
}

int ChildProcess::reap(int options, bool& done)
{
    done = false;
    // With no child, done is set so that loops waiting for one end, and the status is -1.
    if (m_pid <= 0) {
        done = true;
        return -1;
    }
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, options);
    } while (result < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child still runs; m_pid is kept so the caller can try again.
    if (result == 0)
        return -1;
    done = true;
    // m_pid is cleared on any other result, including a waitpid error, so that pid is never waited
    // for or signalled again.
    m_pid = -1;
    // A child ended by a signal has no exit status and gives -1; exit code 3 gives 3.
    if (result < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void ChildProcess::signal(int number)
{
    // No signal is sent without a child, so a pid already reaped, and possibly reused by another
    // process, is not hit.
    if (m_pid <= 0)
        return;
    // A group of its own is signalled whole, so the helpers it started end with it.
    if (m_group == Group::Own)
        ::kill(-m_pid, number);
    else
        ::kill(m_pid, number);
}

}  // namespace velmora
