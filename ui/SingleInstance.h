#pragma once

#include <string>

namespace velmora::ui {

// One running copy of the desktop program per profile folder. The first copy holds a lock
// (flock) and listens on a local socket beside it, both in $XDG_RUNTIME_DIR (or the
// temporary folder); a later copy finds the lock taken and asks the first, over the
// socket, to raise its window.
class SingleInstance {
public:
    // key names the instance (the profile folder); runtimeDir empty: the user's.
    explicit SingleInstance(const std::string& key, std::string runtimeDir = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this copy is the first; it then listens for raise requests.
    [[nodiscard]] bool acquire();
    // Asks the first copy to raise its window; false when none answered.
    bool raiseFirst() const;

    // The listening socket of the first copy (-1 before acquire succeeded); readable when a
    // later copy connects.
    int listenSocket() const { return m_listenFd; }
    // Takes one waiting request; true when it asked for the window to be raised.
    bool takeRequest() const;

    const std::string& lockPath() const { return m_lockPath; }
    const std::string& socketPath() const { return m_socketPath; }

private:
    std::string m_lockPath;
    std::string m_socketPath;
    int m_lockFd = -1;
    int m_listenFd = -1;
};

}  // namespace velmora::ui
