/*
 * Keeps one copy per key. acquire() takes an exclusive flock on a lock file and, while holding it,
 * binds a listening Unix socket beside it. A later copy whose acquire() fails calls raiseFirst(),
 * which sends "raise\n" and waits for a reply. The first copy calls takeRequest() whenever
 * listenSocket() is readable and answers "ok\n". Both file names come from a hash of the key
 * inside the runtime folder.
 */
#include "ui/SingleInstance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::ui {

namespace {

// Sent and compared without its terminating NUL (sizeof kRaise - 1, six bytes).
constexpr char kRaise[] = "raise\n";
// Each side waits at most two seconds for the other's bytes.
constexpr int kAnswerWaitMs = 2000;

std::string userRuntimeDir()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path is taken; an empty or relative value falls through to the per-user
    // folder.
    if (runtime && runtime[0] == '/')
        return runtime;
    // Without a runtime folder, a folder of this user's own in the temporary folder.
    const std::string folder = "/tmp/velmoradesk-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

bool socketAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path as long as the array is refused; the
    // memset supplies that NUL.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& key, std::string runtimeDir)
{
    if (runtimeDir.empty())
        runtimeDir = userRuntimeDir();
    char name[32];
    // The hash, printed as 16 hex digits, keeps the names short and free of the key's slashes.
    std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(key));
    const std::string base = runtimeDir + "/velmoradesk-" + name;
    m_lockPath = base + ".lock";
    m_socketPath = base + ".sock";
}

SingleInstance::~SingleInstance()
{
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_socketPath.c_str());
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool SingleInstance::acquire()
{
    // A second call after success keeps the held lock and answers true again.
    if (m_lockFd >= 0)
        return true;
    const int fd = ::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;  // no lock to be had: run rather than refuse to start at all
    // LOCK_NB makes a held lock fail at once instead of waiting; the lock lasts while m_lockFd
    // stays open and goes when the process ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    // A socket left by a copy that crashed is stale now that the lock is ours.
    ::unlink(m_socketPath.c_str());
    sockaddr_un address{};
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A socket that cannot be set up leaves m_listenFd at -1: this copy still counts as the first,
    // but takeRequest() then always returns false.
    if (listenFd >= 0 && socketAddress(m_socketPath, address)
        && ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listenFd, 4) == 0) {
        m_listenFd = listenFd;
    } else if (listenFd >= 0) {
        ::close(listenFd);
    }
    return true;
}

bool SingleInstance::raiseFirst() const
{
    sockaddr_un address{};
    if (!socketAddress(m_socketPath, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    // MSG_NOSIGNAL keeps a peer that closed the connection from raising SIGPIPE in this process.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRaise - 1)) {
        // The first copy answers once it has taken the request.
        pollfd ready{fd, POLLIN, 0};
        char answer[8];
        // Any bytes received count as an answer; their content is not checked.
        answered = ::poll(&ready, 1, kAnswerWaitMs) == 1 && ::recv(fd, answer, sizeof answer, 0) > 0;
    }
    ::close(fd);
    return answered;
}

bool SingleInstance::takeRequest() const
{
    if (m_listenFd < 0)
        return false;
    // The listening socket is non-blocking, so with no connection waiting accept4 fails and this
    // returns false instead of blocking.
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    pollfd ready{fd, POLLIN, 0};
    // One byte is held back so the buffer stays NUL-terminated; the request need only begin with
    // "raise\n".
    char request[16] = {};
    const bool raise = ::poll(&ready, 1, kAnswerWaitMs) == 1 && ::recv(fd, request, sizeof request - 1, 0) > 0
                       && std::strncmp(request, kRaise, sizeof kRaise - 1) == 0;
    if (raise)
        ::send(fd, "ok\n", 3, MSG_NOSIGNAL);
    ::close(fd);
    return raise;
}

}  // namespace velmora::ui
