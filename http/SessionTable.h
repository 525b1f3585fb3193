#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace velmora {

// The web sessions of one server run, shared by every connection of both listeners.
// A session is registered under an id and stays alive while it is looked up at least
// once per its timeout (sliding expiry). Nothing is persisted.
//
// Locks: the table's mutex is taken before a session's value mutex (claimSession reads the
// identity of the session it would replace), never the other way round; a session's value
// mutex is a leaf.
class SessionTable {
public:
    // Seconds since 1970; injectable so tests can move time.
    using Clock = std::function<std::int64_t()>;

    // Length of every session id: the ids the server makes itself (createSessionWithNewId)
    // and those a client may name (claimSession).
    static constexpr std::size_t kNewIdLength = 16;
    // The longest idle time a client may ask for.
    static constexpr std::int32_t kMaxTimeoutSeconds = 24 * 60 * 60;
    // The session value naming the identity that registered a session ("account", "share"
    // or "disclosure"); a session without it opens nothing.
    static constexpr const char* kIdentityValue = "identity";

    // True for ids of the server's own form: kNewIdLength characters of
    // SecureRandom::kCodeAlphabet. Anything shorter could be guessed.
    static bool isWellFormedId(std::string_view id);

    // Something a subsystem keeps in a session beside text values, such as a cached
    // search result. Objects are shared read-only: a newer result replaces the object
    // under its name and is never changed in place, so a reader may keep using the one
    // it fetched.
    class Object {
    public:
        virtual ~Object() = default;
    };

    // One session. Its id and timeout are fixed at registration; its values may be read
    // and written from any thread. A session replaced or dropped from the table stays
    // valid for whoever still holds it, but is no longer found.
    class Session {
    public:
        Session(std::string id, std::int32_t timeout);
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        const std::string& id() const { return m_id; }
        std::int32_t timeout() const { return m_timeout; }

        // Stores a copy of text under name, replacing whatever was there.
        void setValue(const std::string& name, const std::string& text);
        // The text under name; none when absent or when name holds an object.
        std::optional<std::string> value(const std::string& name) const;

        void setObject(const std::string& name, std::shared_ptr<const Object> object);
        // The object under name; null when absent or when name holds text.
        std::shared_ptr<const Object> object(const std::string& name) const;

    private:
        using Value = std::variant<std::string, std::shared_ptr<const Object>>;

        const std::string m_id;
        const std::int32_t m_timeout;
        mutable std::mutex m_mutex;  // guards m_values
        std::map<std::string, Value> m_values;
    };

    // Uses the system clock.
    SessionTable();
    explicit SessionTable(Clock clock);
    SessionTable(const SessionTable&) = delete;
    SessionTable& operator=(const SessionTable&) = delete;

    // Registers a new session without values under id; an earlier session under the same
    // id is replaced. The empty id is never registered, because every request without
    // ";sessid=" carries it: the session is returned but will not be found.
    std::shared_ptr<Session> createSession(const std::string& id, std::int32_t timeout);

    enum class Claim { Registered, HeldByAnotherIdentity };
    // Registers a new session under id for identity, as createSession does, unless a live
    // session under id belongs to another identity: an id someone else holds is never taken
    // over. The check and the registration are one step under the table's lock.
    Claim claimSession(const std::string& id, std::int32_t timeout, const std::string& identity,
                       std::shared_ptr<Session>& session);

    // Removes the session registered under id when identity registered it, so that one
    // identity can never end another's session. False when there is none such (an expired
    // one is removed all the same).
    bool endSession(const std::string& id, const std::string& identity);

    // Registers a new session under a fresh unguessable id of kNewIdLength characters of
    // SecureRandom::kCodeAlphabet that no registered session uses.
    std::shared_ptr<Session> createSessionWithNewId(std::int32_t timeout);

    // The live session registered under id, its idle time restarted; null when there is
    // none. A session idle for longer than its timeout is removed here and not returned.
    std::shared_ptr<Session> findSession(const std::string& id);

    // Registered sessions, expired ones not yet removed included.
    std::size_t size() const;

private:
    struct Entry {
        std::shared_ptr<Session> session;
        std::int64_t lastUsed = 0;
    };

    static bool expired(const Entry& entry, std::int64_t now);
    // Expired sessions are otherwise removed only when looked up; registering sweeps them
    // now and then so ids that are never asked for again do not pile up.
    void sweepLocked(std::int64_t now, std::vector<std::shared_ptr<Session>>& dropped);

    Clock m_clock;
    mutable std::mutex m_mutex;  // guards m_entries and m_lastSweep
    std::unordered_map<std::string, Entry> m_entries;
    std::int64_t m_lastSweep = 0;
};

}  // namespace velmora
