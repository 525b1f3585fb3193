#include "server/ConnectionScheduler.h"

#include "core/AppLog.h"
#include "http/HttpConnection.h"
#include "server/TSocket.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace velmora {

namespace {

constexpr std::uint64_t kWakeId = 1;
// The loop never sleeps longer than this, so a deadline set by a worker (none is closer
// than the keep-alive wait) is never missed without waking the loop for it.
constexpr std::chrono::milliseconds kLongestSleep{100};
static_assert(kLongestSleep.count() < HttpConnection::kKeepAliveWaitMs);

constexpr std::chrono::milliseconds waitLength(int wait)
{
    switch (wait) {
    case 0:
        return HttpConnection::kFirstByteWait;
    case 1:
        return std::chrono::milliseconds(HttpConnection::kKeepAliveWaitMs);
    default:
        return ConnectionScheduler::kClosingWait;
    }
}

}  // namespace

ConnectionScheduler::ConnectionScheduler(std::size_t maxWorkers)
    : m_maxWorkers(std::max(maxWorkers, baseWorkers()))
    , m_baseWorkers(baseWorkers())
{
}

ConnectionScheduler::~ConnectionScheduler()
{
    stop();
}

std::size_t ConnectionScheduler::baseWorkers()
{
    return std::max<std::size_t>(4, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

bool ConnectionScheduler::start(std::string& error)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.u64 = kWakeId;
    if (m_epoll < 0 || m_wake < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wakeEvent) != 0) {
        error = std::string("cannot set up the connection loop: ") + std::strerror(errno);
        for (int* descriptor : {&m_epoll, &m_wake}) {
            if (*descriptor >= 0)
                ::close(*descriptor);
            *descriptor = -1;
        }
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
        for (std::size_t index = 0; index < m_baseWorkers; ++index)
            startWorker();
    }
    m_loopThread = std::thread([this] { loop(); });
    return true;
}

void ConnectionScheduler::add(std::unique_ptr<HttpConnection> connection, TSocket& socket, int descriptor,
                              std::unique_ptr<ConnectionSlots::Slot> slot)
{
    auto entry = std::make_unique<Entry>();
    entry->descriptor = descriptor;
    entry->socket = &socket;
    entry->connection = std::move(connection);
    entry->slot = std::move(slot);

    std::unique_lock lock(m_mutex);
    if (m_stopping || m_epoll < 0)
        return;  // destroyed here: closed
    entry->id = m_nextId++;
    Entry& parked = *entry;
    m_entries.emplace(parked.id, std::move(entry));
    park(parked, FirstByte);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = parked.id;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, descriptor, &event) != 0) {
        auto failed = take(parked.id);
        lock.unlock();
        failed.reset();
    }
}

void ConnectionScheduler::stop()
{
    if (m_loopThread.joinable()) {
        const std::uint64_t one = 1;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
        m_loopThread.join();
    }

    std::list<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Handlers blocked on their peer fail at once; the workers then see the stop.
        for (auto& [id, entry] : m_entries) {
            if (entry->state == State::Running)
                entry->socket->abort();
        }
        workers.swap(m_workers);
        workers.splice(workers.end(), m_retired);
        m_queue.clear();
    }
    m_workAvailable.notify_all();
    for (auto& worker : workers)
        worker.join();

    std::unordered_map<std::uint64_t, std::unique_ptr<Entry>> entries;
    {
        std::lock_guard lock(m_mutex);
        entries.swap(m_entries);
        for (auto& deadlines : m_deadlines)
            deadlines.clear();
    }
    for (auto& [id, entry] : entries) {
        entry->socket->abort();
        entry->slot.reset();
        entry->connection.reset();
    }
    entries.clear();
    for (int* descriptor : {&m_epoll, &m_wake}) {
        if (*descriptor >= 0)
            ::close(*descriptor);
        *descriptor = -1;
    }
}

std::size_t ConnectionScheduler::openConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::size_t ConnectionScheduler::workers() const
{
    std::lock_guard lock(m_mutex);
    return m_workers.size();
}

void ConnectionScheduler::loop()
{
    std::array<epoll_event, 256> events;
    for (;;) {
        const int timeout = nextTimeoutMs(Clock::now());
        const int ready = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeout);
        if (ready < 0 && errno != EINTR) {
            AppLog::instance().write(kLogNormal, "ConnectionScheduler: epoll_wait failed: %s", std::strerror(errno));
            break;
        }
        std::deque<std::unique_ptr<Entry>> doomed;
        std::list<std::thread> retired;
        bool stopping = false;
        std::size_t queued = 0;
        {
            std::lock_guard lock(m_mutex);
            for (int index = 0; index < ready; ++index) {
                const epoll_event& event = events[static_cast<std::size_t>(index)];
                if (event.data.u64 == kWakeId) {
                    std::uint64_t count;
                    [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof count);
                    continue;
                }
                const auto found = m_entries.find(event.data.u64);
                if (found == m_entries.end())
                    continue;
                Entry& entry = *found->second;
                // A parked connection hung up in both directions (shut down to make room for
                // another, or reset by its peer) has no request left to read: it ends here.
                const bool hungUp = (event.events & (EPOLLHUP | EPOLLERR)) != 0;
                if (entry.state == State::Parked && !hungUp) {
                    enqueue(entry);
                    ++queued;
                } else if (entry.state != State::Running) {
                    // The peer has sent something or closed: what it sent is dropped, as
                    // at the end of any connection, and the socket closed.
                    std::array<char, 8192> discard;
                    [[maybe_unused]] const auto received =
                        ::recv(entry.descriptor, discard.data(), discard.size(), MSG_DONTWAIT);
                    doomed.push_back(take(entry.id));
                }
            }
            const auto now = Clock::now();
            expireDeadlines(now, doomed);
            growIfStalled(now);
            retired.swap(m_retired);
            stopping = m_stopping;
        }
        if (queued == 1)
            m_workAvailable.notify_one();
        else if (queued > 1)
            m_workAvailable.notify_all();
        destroy(doomed);
        for (auto& worker : retired)
            worker.join();
        if (stopping)
            break;
    }
}

int ConnectionScheduler::nextTimeoutMs(Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    auto sleep = kLongestSleep;
    for (int wait = 0; wait < kWaitKinds; ++wait) {
        auto& deadlines = m_deadlines[wait];
        // Deadlines of waits already over (the connection became readable) go first, so
        // that the front is the next one that matters.
        const State state = wait == Closing ? State::Closing : State::Parked;
        while (!deadlines.empty() && !current(deadlines.front(), state))
            deadlines.pop_front();
        if (!deadlines.empty())
            sleep = std::min(sleep, std::chrono::ceil<std::chrono::milliseconds>(deadlines.front().at - now));
    }
    if (!m_queue.empty())
        sleep = std::min(sleep, std::chrono::ceil<std::chrono::milliseconds>(kStallBeforeNewWorker));
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, sleep.count()));
}

void ConnectionScheduler::expireDeadlines(Clock::time_point now, std::deque<std::unique_ptr<Entry>>& doomed)
{
    for (int wait = 0; wait < kWaitKinds; ++wait) {
        auto& deadlines = m_deadlines[wait];
        const State state = wait == Closing ? State::Closing : State::Parked;
        while (!deadlines.empty() && deadlines.front().at <= now) {
            const Deadline deadline = deadlines.front();
            deadlines.pop_front();
            if (!current(deadline, state))
                continue;
            if (wait == Closing)
                doomed.push_back(take(deadline.id));
            else
                startClosing(*m_entries.at(deadline.id));  // no request came: no answer
        }
    }
}

bool ConnectionScheduler::current(const Deadline& deadline, State state) const
{
    const auto found = m_entries.find(deadline.id);
    return found != m_entries.end() && found->second->state == state && found->second->waitSerial == deadline.serial;
}

void ConnectionScheduler::enqueue(Entry& entry)
{
    entry.state = State::Running;
    if (m_queue.empty())
        m_lastProgress = Clock::now();
    m_queue.push_back(&entry);
}

void ConnectionScheduler::growIfStalled(Clock::time_point now)
{
    // A burst of short requests is worked off by the workers there are; only when none of
    // them has taken work for a while (all blocked in handlers) is another one started.
    if (m_queue.empty() || m_idleWorkers > 0 || m_workers.size() >= m_maxWorkers
        || now - m_lastProgress < kStallBeforeNewWorker)
        return;
    startWorker();
    m_lastProgress = now;
}

void ConnectionScheduler::startWorker()
{
    const auto self = m_workers.emplace(m_workers.end());
    *self = std::thread([this, self] { workerLoop(self); });
}

void ConnectionScheduler::workerLoop(std::list<std::thread>::iterator self)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idleWorkers;
        const bool woken = m_workAvailable.wait_for(lock, kIdleWorkerLifetime,
                                                    [this] { return m_stopping || !m_queue.empty(); });
        --m_idleWorkers;
        if (m_stopping)
            return;
        if (!woken) {
            if (m_workers.size() > m_baseWorkers) {
                m_retired.splice(m_retired.end(), m_workers, self);
                return;
            }
            continue;
        }
        Entry& entry = *m_queue.front();
        m_queue.pop_front();
        m_lastProgress = Clock::now();
        lock.unlock();
        const HttpConnection::Step step = entry.connection->serveReady();
        lock.lock();
        if (m_stopping)
            return;  // stop() ends the connection
        if (step == HttpConnection::Step::AwaitRequest)
            park(entry, KeepAlive);
        else
            startClosing(entry);
        if (!arm(entry)) {
            // Destroyed outside the lock, as every finished entry is.
            auto failed = take(entry.id);
            lock.unlock();
            failed.reset();
            lock.lock();
        }
    }
}

void ConnectionScheduler::park(Entry& entry, Wait wait)
{
    entry.state = wait == Closing ? State::Closing : State::Parked;
    entry.waitSerial = m_nextSerial++;
    m_deadlines[wait].push_back({entry.id, entry.waitSerial, Clock::now() + waitLength(wait)});
}

void ConnectionScheduler::startClosing(Entry& entry)
{
    // The connection is over: its slot is free for another, and the peer is given a moment
    // to finish sending so that unread bytes do not turn the close into a reset.
    entry.slot.reset();
    entry.socket->shutdown(1);
    park(entry, Closing);
}

bool ConnectionScheduler::arm(const Entry& entry)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = entry.id;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, entry.descriptor, &event) == 0;
}

std::unique_ptr<ConnectionScheduler::Entry> ConnectionScheduler::take(std::uint64_t id)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return nullptr;
    std::unique_ptr<Entry> entry = std::move(found->second);
    m_entries.erase(found);
    return entry;
}

void ConnectionScheduler::destroy(std::deque<std::unique_ptr<Entry>>& doomed)
{
    for (auto& entry : doomed) {
        if (!entry)
            continue;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, entry->descriptor, nullptr);
        entry->slot.reset();
        entry->connection.reset();
    }
    doomed.clear();
}

}  // namespace velmora
