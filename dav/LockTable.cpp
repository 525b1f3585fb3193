/*
 * Keeps the server's WebDAV locks in a multimap keyed by normalized local path, so every lock on
 * one resource sits under one key and a subtree's keys form one sorted run. Every call that reads
 * or changes locks, except releaseTree, reads the clock, takes the mutex and drops expired entries
 * before answering. Coverage is found by walking up from a key through its ancestors and by
 * scanning the sorted run below it. Callers receive copies whose secondsLeft is worked out at the
 * moment of the call.
 */
#include "dav/LockTable.h"

#include "core/Text.h"
#include "http/SecureRandom.h"
#include "http/PathTarget.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace velmora {

namespace {

std::int64_t steadySeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A version 4 UUID in its usual text form, from the operating system's random source:
// a token another client could guess would let it write through someone else's lock.
std::string newLockToken()
{
    std::array<unsigned char, 16> bytes{};
    SecureRandom::fill(bytes.data(), bytes.size());
    // Forces the version 4 marker into byte 6 and the standard variant bits into byte 8, leaving
    // 122 random bits.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string("opaquelocktoken:") + text;
}

// The folder holding key, or none at the top.
std::optional<std::string> parentKey(const std::string& key)
{
    // Cuts at the last slash: '/a/b' gives '/a', '/a' gives '/', while '/' itself and a key with
    // no slash have no parent.
    const std::size_t slash = key.rfind('/');
    if (slash == std::string::npos || key.size() == 1)
        return std::nullopt;
    return slash == 0 ? std::string("/") : key.substr(0, slash);
}

bool isBelow(const std::string& key, const std::string& root)
{
    // Needs a strictly longer key with root as its prefix, then a path boundary: with root '/a/b',
    // '/a/b/c' is below but '/a/bc' and '/a/b' are not; a root ending in '/' accepts any longer
    // key.
    if (key.size() <= root.size() || key.compare(0, root.size(), root) != 0)
        return false;
    return root.back() == '/' || key[root.size()] == '/';
}

bool coversKey(const ActiveLock& lock, const std::string& key)
{
    return lock.root == key || (lock.depth == LockDepth::Infinity && isBelow(key, lock.root));
}

bool conflicts(LockScope held, LockScope wanted)
{
    return held == LockScope::Exclusive || wanted == LockScope::Exclusive;
}

bool submitted(const std::vector<std::string>& tokens, const std::string& token)
{
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

}  // namespace

LockTable::LockTable() : LockTable(steadySeconds) {}

LockTable::LockTable(Clock clock) : m_clock(std::move(clock)) {}

std::string LockTable::keyFor(const std::string& localPath)
{
    return withoutTrailingSlashes(localPath);
}

std::int64_t LockTable::timeoutFor(const std::string* header)
{
    if (header == nullptr)
        return kDefaultTimeoutSeconds;
    int position = 0;
    // Walks the comma-separated items in order and returns at the first usable one; the loop ends
    // when text::tokenize yields an empty item.
    for (std::string item = text::tokenize(*header, ",", position); !item.empty();
         item = text::tokenize(*header, ",", position)) {
        const std::string value = text::trim(item);
        if (text::equalsIgnoreCase(value, "Infinite"))
            return kMaxTimeoutSeconds;
        static constexpr std::string_view kSecond = "second-";
        // Needs at least one character after 'Second-', all digits: 'Second-abc, Second-30' skips
        // the first item and grants 30, 'Second-7200' is clamped to 3600 and 'Second-0' to 1.
        if (value.size() > kSecond.size() && text::equalsIgnoreCase(value.substr(0, kSecond.size()), kSecond)) {
            const std::string digits = value.substr(kSecond.size());
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::clamp<std::int64_t>(text::parseDecimal(digits), 1, kMaxTimeoutSeconds);
        }
    }
    return kDefaultTimeoutSeconds;
}

ActiveLock LockTable::copyOf(const Held& held, std::int64_t now) const
{
    ActiveLock copy = held.lock;
    // Every copy in one answer uses the same now; the floor of zero only guards the subtraction,
    // as dropExpired has already removed anything at or past now.
    copy.secondsLeft = std::max<std::int64_t>(held.expiresAt - now, 0);
    return copy;
}

void LockTable::dropExpired(std::int64_t now)
{
    std::erase_if(m_held, [now](const auto& entry) { return entry.second.expiresAt <= now; });
}

std::vector<const LockTable::Held*> LockTable::coveringLocked(const std::string& key) const
{
    std::vector<const Held*> found;
    std::optional<std::string> current = key;
    // Starts at key itself, where every lock counts whatever its depth, then climbs through
    // parentKey, where only depth-infinity locks reach down: for '/a/b' that is all locks on
    // '/a/b', then infinity locks on '/a' and '/'.
    for (bool self = true; current; current = parentKey(*current), self = false) {
        const auto [first, last] = m_held.equal_range(*current);
        for (auto it = first; it != last; ++it) {
            if (self || it->second.lock.depth == LockDepth::Infinity)
                found.push_back(&it->second);
        }
    }
    return found;
}

std::vector<const LockTable::Held*> LockTable::belowLocked(const std::string& key) const
{
    // Keys sharing a prefix sort next to each other.
    const std::string prefix = key.back() == '/' ? key : key + "/";
    std::vector<const Held*> found;
    // The appended slash keeps siblings out: for '/a/b' the scan starts at '/a/b/' and stops at
    // the first key not starting with it, so '/a/bc' is never included.
    for (auto it = m_held.lower_bound(prefix); it != m_held.end() && it->first.starts_with(prefix); ++it)
        found.push_back(&it->second);
    return found;
}

std::optional<ActiveLock> LockTable::acquire(const Request& request)
{
    const std::string key = keyFor(request.path);
    if (key.empty())
        return std::nullopt;
    const std::int64_t now = m_clock();
    std::lock_guard guard(m_mutex);
    dropExpired(now);
    // Locks on the key and depth-infinity locks above it are checked for every request: a shared
    // depth-infinity lock on '/a' refuses an exclusive request on '/a/b' but admits a shared one.
    for (const Held* held : coveringLocked(key)) {
        if (conflicts(held->lock.scope, request.scope))
            return std::nullopt;
    }
    // Only a depth-infinity request reaches into the subtree, so a depth-0 lock on a folder
    // ignores locks held on its children.
    if (request.depth == LockDepth::Infinity) {
        for (const Held* held : belowLocked(key)) {
            if (conflicts(held->lock.scope, request.scope))
                return std::nullopt;
        }
    }
    Held held;
    held.lock.token = newLockToken();
    held.lock.root = key;
    held.lock.rootHref = request.href;
    held.lock.scope = request.scope;
    held.lock.depth = request.depth;
    held.lock.ownerXml = request.ownerXml;
    held.expiresAt = now + std::clamp<std::int64_t>(request.timeoutSeconds, 1, kMaxTimeoutSeconds);
    const auto inserted = m_held.emplace(key, std::move(held));
    return copyOf(inserted->second, now);
}

std::optional<ActiveLock> LockTable::refresh(const std::string& path, const std::string& token,
                                             std::int64_t timeoutSeconds)
{
    const std::string key = keyFor(path);
    const std::int64_t now = m_clock();
    std::lock_guard guard(m_mutex);
    dropExpired(now);
    // Scans every held lock, so a token can be refreshed through any path its lock covers, such as
    // a depth-infinity lock on '/a' through '/a/b'; the new expiry counts from now, not from the
    // old one.
    for (auto& [root, held] : m_held) {
        if (held.lock.token == token && coversKey(held.lock, key)) {
            held.expiresAt = now + std::clamp<std::int64_t>(timeoutSeconds, 1, kMaxTimeoutSeconds);
            return copyOf(held, now);
        }
    }
    return std::nullopt;
}

bool LockTable::release(const std::string& path, const std::string& token)
{
    const std::string key = keyFor(path);
    const std::int64_t now = m_clock();
    std::lock_guard guard(m_mutex);
    dropExpired(now);
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
        if (it->second.lock.token == token && coversKey(it->second.lock, key)) {
            // Returns right after erasing, so the invalidated iterator is never advanced; only the
            // first lock matching both token and path is removed.
            m_held.erase(it);
            return true;
        }
    }
    return false;
}

void LockTable::releaseTree(const std::string& path)
{
    const std::string key = keyFor(path);
    if (key.empty())
        return;
    std::lock_guard guard(m_mutex);
    // Matches on keys alone, whatever each lock's depth, and neither reads the clock nor drops
    // expired locks; a depth-infinity lock held on an ancestor of path stays.
    std::erase_if(m_held, [&key](const auto& entry) { return entry.first == key || isBelow(entry.first, key); });
}

std::vector<ActiveLock> LockTable::locksCovering(const std::string& path)
{
    const std::string key = keyFor(path);
    const std::int64_t now = m_clock();
    std::lock_guard guard(m_mutex);
    dropExpired(now);
    std::vector<ActiveLock> locks;
    if (key.empty())
        return locks;
    for (const Held* held : coveringLocked(key))
        locks.push_back(copyOf(*held, now));
    return locks;
}

bool LockTable::covers(const std::string& path, const std::string& token)
{
    const std::string key = keyFor(path);
    const std::int64_t now = m_clock();
    std::lock_guard guard(m_mutex);
    dropExpired(now);
    return std::any_of(m_held.begin(), m_held.end(), [&](const auto& entry) {
        return entry.second.lock.token == token && coversKey(entry.second.lock, key);
    });
}

std::optional<ActiveLock> LockTable::blockingLock(const std::string& path, const std::vector<std::string>& tokens,
                                                  Reach reach)
{
    const std::string key = keyFor(path);
    const std::int64_t now = m_clock();
    std::lock_guard guard(m_mutex);
    dropExpired(now);
    if (key.empty() || m_held.empty())
        return std::nullopt;
    const auto anySubmitted = [&tokens](const std::vector<const Held*>& locks) {
        return std::any_of(locks.begin(), locks.end(),
                           [&tokens](const Held* held) { return submitted(tokens, held->lock.token); });
    };
    // One submitted token among the covering locks admits the write; otherwise the nearest
    // covering lock is returned as the blocker.
    const std::vector<const Held*> covering = coveringLocked(key);
    if (!covering.empty() && !anySubmitted(covering))
        return copyOf(*covering.front(), now);
    if (reach == Reach::Tree) {
        for (const Held* below : belowLocked(key)) {
            // A lock below path is admitted when any lock covering its root was submitted: with
            // shared depth-infinity locks T on '/a' and U on '/a/b', submitting only T lets a Tree
            // write of '/a' through, since T also covers '/a/b'.
            if (!anySubmitted(coveringLocked(below->lock.root)))
                return copyOf(*below, now);
        }
    }
    return std::nullopt;
}

std::size_t LockTable::size()
{
    const std::int64_t now = m_clock();
    std::lock_guard guard(m_mutex);
    dropExpired(now);
    return m_held.size();
}

}  // namespace velmora
