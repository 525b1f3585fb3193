#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class LockScope { Exclusive, Shared };
enum class LockDepth { Zero, Infinity };

// One granted write lock, as handed out by the table (a copy: the table's own record may
// change or vanish as soon as the call returns).
struct ActiveLock {
    std::string token;     // "opaquelocktoken:<uuid>"
    std::string root;      // table key of the locked resource (see LockTable::keyFor)
    std::string rootHref;  // encoded URL path of the locked resource, for lockroot
    LockScope scope = LockScope::Exclusive;
    LockDepth depth = LockDepth::Infinity;
    std::string ownerXml;  // content of the client's owner element, "D" bound to "DAV:"
    std::int64_t secondsLeft = 0;  // when this copy was taken
};

// The WebDAV write locks of one server run, shared by every connection. Locks live in
// memory only and end by UNLOCK, by their timeout, or with their resource (DELETE, MOVE).
// Expired locks are dropped lazily by whichever call meets them first.
//
// Locks are held on local paths: "a depth-infinity lock covers P" means P is the lock's
// root or lies below it; a depth-0 lock covers its root only.
//
// Lock order: the table's mutex is a leaf; no other lock is taken while it is held.
class LockTable {
public:
    // Seconds on a clock that never jumps; injectable so tests can move time.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::int64_t kDefaultTimeoutSeconds = 600;
    // A client asking for longer (or for "Infinite") gets this: a lock whose holder
    // vanished must not keep a file from everyone else for long.
    static constexpr std::int64_t kMaxTimeoutSeconds = 3600;

    LockTable();
    explicit LockTable(Clock clock);
    LockTable(const LockTable&) = delete;
    LockTable& operator=(const LockTable&) = delete;

    struct Request {
        std::string path;  // local path of the resource to lock
        std::string href;  // its encoded URL path
        LockScope scope = LockScope::Exclusive;
        LockDepth depth = LockDepth::Infinity;
        std::string ownerXml;
        std::int64_t timeoutSeconds = kDefaultTimeoutSeconds;
    };

    // Grants the lock with a fresh token, or none when a live lock conflicts: an exclusive
    // lock conflicts with every other lock it overlaps, a shared one with exclusive ones.
    // Locks overlap when one covers the other's root.
    std::optional<ActiveLock> acquire(const Request& request);

    // Restarts the timeout of the lock that token names, if that lock covers path.
    std::optional<ActiveLock> refresh(const std::string& path, const std::string& token,
                                      std::int64_t timeoutSeconds);

    // Removes the lock that token names, if that lock covers path.
    bool release(const std::string& path, const std::string& token);

    // Removes every lock held on path or below it: locks go with a removed or moved
    // resource.
    void releaseTree(const std::string& path);

    // Live locks that cover path, oldest first.
    std::vector<ActiveLock> locksCovering(const std::string& path);

    // Whether token names a live lock that covers path.
    bool covers(const std::string& path, const std::string& token);

    enum class Reach {
        Resource,  // the write changes the resource itself
        Tree,      // the write removes or replaces everything below it as well
    };
    // The lock that refuses a write of path to a client that submitted tokens, or none.
    // Among the locks covering path, one submitted token is enough (shared locks admit
    // any of their holders); with Reach::Tree every lock held below path must be covered
    // by a submitted one too.
    std::optional<ActiveLock> blockingLock(const std::string& path, const std::vector<std::string>& tokens,
                                           Reach reach);

    // Live locks.
    std::size_t size();

    // The key a local path is held under: trailing slashes dropped, so "dir/" and "dir"
    // name the same folder.
    static std::string keyFor(const std::string& localPath);

    // The granted timeout for a "Timeout" header value ("Second-N", "Infinite", or a
    // comma-separated list of them, the first usable one winning); null or unusable gives
    // the default. Never above kMaxTimeoutSeconds, never below one second.
    static std::int64_t timeoutFor(const std::string* header);

private:
    struct Held {
        ActiveLock lock;
        std::int64_t expiresAt = 0;
    };

    ActiveLock copyOf(const Held& held, std::int64_t now) const;
    void dropExpired(std::int64_t now);
    // Every held lock covering key (key itself and depth-infinity ancestors).
    std::vector<const Held*> coveringLocked(const std::string& key) const;
    // Every held lock strictly below key.
    std::vector<const Held*> belowLocked(const std::string& key) const;

    Clock m_clock;
    std::mutex m_mutex;  // guards m_held
    std::multimap<std::string, Held> m_held;  // by root key
};

}  // namespace velmora
