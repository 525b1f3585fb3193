/*
 * Keeps the server's web sessions in a hash map from id to an entry holding the session and the
 * time it was last used, all under the table's one mutex, while each session guards its own named
 * values with its own mutex. The registering calls read the clock before locking, sweep out
 * expired entries at most once a minute and then insert. findSession restarts a session's idle
 * time, and both lookups and endSession remove an expired entry they meet. Sessions taken out of
 * the table go into a vector or pointer declared before the lock, so they are destroyed only after
 * it is released.
 */
#include "http/SessionTable.h"

#include "http/SecureRandom.h"

#include <chrono>
#include <utility>
#include <vector>

namespace velmora {
namespace {

// Registrations sweep expired sessions at most this often.
constexpr std::int64_t kSweepIntervalSeconds = 60;

// Wall-clock seconds since 1970, the clock the default constructor hands to the table.
std::int64_t systemSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SessionTable::Session::Session(std::string id, std::int32_t timeout)
    : m_id(std::move(id))
    , m_timeout(timeout)
{
}

void SessionTable::Session::setValue(const std::string& name, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_values[name] = text;
}

std::optional<std::string> SessionTable::Session::value(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(name);
    if (found == m_values.end())
        return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->second))
        return *text;
    return std::nullopt;
}

void SessionTable::Session::setObject(const std::string& name, std::shared_ptr<const Object> object)
{
    std::shared_ptr<const Object> previous;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_values[name];
        // Only an object held under the name is moved out to be freed later; text under the name
        // is simply overwritten, and operator[] creates the slot when the name is new.
        if (auto* held = std::get_if<std::shared_ptr<const Object>>(&slot))
            previous = std::move(*held);
        slot = std::move(object);
    }
    // A large cached result is freed here, outside the lock, when nobody else holds it.
}

std::shared_ptr<const SessionTable::Object> SessionTable::Session::object(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(name);
    if (found == m_values.end())
        return nullptr;
    if (const auto* held = std::get_if<std::shared_ptr<const Object>>(&found->second))
        return *held;
    return nullptr;
}

SessionTable::SessionTable()
    : SessionTable(systemSeconds)
{
}

SessionTable::SessionTable(Clock clock)
    : m_clock(std::move(clock))
{
}

bool SessionTable::expired(const Entry& entry, std::int64_t now)
{
    // The timeout is widened before the comparison, so a negative one expires at once
    // and no idle time overflows.
    return now - entry.lastUsed > static_cast<std::int64_t>(entry.session->timeout());
}

void SessionTable::sweepLocked(std::int64_t now, std::vector<std::shared_ptr<Session>>& dropped)
{
    // Sweeps when a full interval has passed or the clock went backwards, so a clock stepped back
    // cannot stop sweeping. With m_lastSweep at 1000, a call at 1030 skips, at 1060 sweeps and at
    // 900 sweeps. The first call always sweeps because m_lastSweep starts at 0.
    if (now - m_lastSweep < kSweepIntervalSeconds && now >= m_lastSweep)
        return;
    m_lastSweep = now;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (expired(it->second, now)) {
            // The session is moved out rather than destroyed here, so its values are freed only
            // once the caller releases the table lock.
            dropped.push_back(std::move(it->second.session));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<SessionTable::Session> SessionTable::createSession(const std::string& id, std::int32_t timeout)
{
    auto session = std::make_shared<Session>(id, timeout);
    if (id.empty())
        return session;
    const std::int64_t now = m_clock();
    // Declared before the lock so the replaced and swept sessions, with their values, are
    // freed after it is released.
    std::vector<std::shared_ptr<Session>> dropped;
    std::lock_guard lock(m_mutex);
    sweepLocked(now, dropped);
    // operator[] adds a default entry for a new id; a session already there goes to dropped and is
    // freed after the lock.
    Entry& entry = m_entries[id];
    if (entry.session)
        dropped.push_back(std::move(entry.session));
    entry = Entry{session, now};
    return session;
}

bool SessionTable::isWellFormedId(std::string_view id)
{
    return id.size() == kNewIdLength
           && id.find_first_not_of(SecureRandom::kCodeAlphabet) == std::string_view::npos;
}

SessionTable::Claim SessionTable::claimSession(const std::string& id, std::int32_t timeout,
                                               const std::string& identity, std::shared_ptr<Session>& session)
{
    const std::int64_t now = m_clock();
    std::vector<std::shared_ptr<Session>> dropped;
    std::lock_guard lock(m_mutex);
    sweepLocked(now, dropped);
    const auto found = m_entries.find(id);
    // Only a live entry with a different identity refuses the claim; an expired entry, or one with
    // the same identity, is replaced. A session without the identity value compares as empty text.
    // Reading that value takes the session's mutex while the table's mutex is held.
    if (found != m_entries.end() && !expired(found->second, now)
        && found->second.session->value(kIdentityValue).value_or("") != identity)
        return Claim::HeldByAnotherIdentity;
    // A fresh session is made even when the same identity held the id, so the earlier session's
    // values are not carried over.
    session = std::make_shared<Session>(id, timeout);
    session->setValue(kIdentityValue, identity);
    Entry& entry = m_entries[id];
    if (entry.session)
        dropped.push_back(std::move(entry.session));
    entry = Entry{session, now};
    return Claim::Registered;
}

bool SessionTable::endSession(const std::string& id, const std::string& identity)
{
    const std::int64_t now = m_clock();
    std::shared_ptr<Session> dropped;
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return false;
    // An expired entry is removed whatever the identity and reported as false; a live one is
    // removed only when its identity matches, and then true is reported. No sweep runs here.
    const bool expiredAlready = expired(found->second, now);
    if (!expiredAlready && found->second.session->value(kIdentityValue).value_or("") != identity)
        return false;
    dropped = std::move(found->second.session);
    m_entries.erase(found);
    return !expiredAlready;
}

std::shared_ptr<SessionTable::Session> SessionTable::createSessionWithNewId(std::int32_t timeout)
{
    const std::int64_t now = m_clock();
    std::vector<std::shared_ptr<Session>> dropped;
    std::lock_guard lock(m_mutex);
    sweepLocked(now, dropped);
    // A collision is astronomically unlikely with 61^16 ids, but an id already in use
    // would hand one client's session to another, so it is drawn again.
    std::string id;
    do {
        id = SecureRandom::code(kNewIdLength);
    } while (m_entries.contains(id));
    auto session = std::make_shared<Session>(id, timeout);
    // The id was checked absent under the same lock, so this insertion cannot meet an existing
    // entry.
    m_entries.emplace(id, Entry{session, now});
    return session;
}

std::shared_ptr<SessionTable::Session> SessionTable::findSession(const std::string& id)
{
    if (id.empty())
        return nullptr;
    const std::int64_t now = m_clock();
    std::shared_ptr<Session> dropped;
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return nullptr;
    // With a timeout of 600 and lastUsed 1000, a lookup at 1600 finds an idle time of 600, which
    // is not above 600, so the session is live and lastUsed becomes 1600. A first lookup at 1601
    // would have removed it instead.
    if (expired(found->second, now)) {
        dropped = std::move(found->second.session);
        m_entries.erase(found);
        return nullptr;
    }
    found->second.lastUsed = now;
    return found->second.session;
}

std::size_t SessionTable::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}  // namespace velmora
