#include "server/ConnectionScheduler.h"

#include "core/AppLog.h"
#include "http/HttpConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace velmora {

namespace {

constexpr std::uint64_t kWakeId = 1;
// Ids from here to m_nextId's first value name watched descriptors.
constexpr std::uint64_t kFirstWatchedId = 2;
// Once every worker was seen busy, the supervisor keeps checking for a stall this long.
constexpr std::chrono::seconds kWatchAfterBusy{1};
// Deadlines of waits that are over are kept up to twice the connections and this many more.
constexpr std::size_t kDeadlineSlack = 1024;
// A stall this long starts another worker even when no worker seems blocked.
constexpr std::chrono::seconds kLongStall{1};

// A small file of /proc, or empty when it cannot be read.
std::string readProcFile(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    std::array<char, 512> bytes;
    const ssize_t length = ::read(descriptor, bytes.data(), bytes.size());
    ::close(descriptor);
    return length > 0 ? std::string(bytes.data(), static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

thread_local bool ConnectionScheduler::s_inWatchedCall = false;
thread_local ConnectionScheduler::Entry* ConnectionScheduler::s_deferred = nullptr;

ConnectionScheduler::ConnectionScheduler(std::size_t maxWorkers)
    : m_maxWorkers(std::max(maxWorkers + 1, baseWorkers()))
    , m_baseWorkers(baseWorkers())
{
}

ConnectionScheduler::~ConnectionScheduler()
{
    stop();
}

std::size_t ConnectionScheduler::baseWorkers()
{
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

void ConnectionScheduler::watch(int descriptor, ReadyCall call)
{
    m_watched.push_back({descriptor, std::move(call)});
}

bool ConnectionScheduler::start(std::string& error)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool ready = m_epoll >= 0 && m_wake >= 0;
    if (ready) {
        // Level-triggered and never read: once written, every worker that waits sees it.
        epoll_event wakeEvent{};
        wakeEvent.events = EPOLLIN;
        wakeEvent.data.u64 = kWakeId;
        ready = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wakeEvent) == 0;
    }
    for (std::size_t index = 0; ready && index < m_watched.size(); ++index) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.u64 = kFirstWatchedId + index;
        ready = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_watched[index].descriptor, &event) == 0;
    }
    if (!ready) {
        error = std::string("cannot set up the connection scheduler: ") + std::strerror(errno);
        for (int* descriptor : {&m_epoll, &m_wake}) {
            if (*descriptor >= 0)
                ::close(*descriptor);
            *descriptor = -1;
        }
        return false;
    }
    m_stopping = false;
    m_lastProgress = Clock::now().time_since_epoch().count();
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t index = 0; index < m_baseWorkers; ++index)
            startWorker();
    }
    m_supervisor = std::thread([this] { superviseLoop(); });
    return true;
}

void ConnectionScheduler::add(std::unique_ptr<HttpConnection> connection, std::unique_ptr<ConnectionSlots::Slot> slot,
                              bool serveNow)
{
    auto entry = std::make_unique<Entry>();
    entry->descriptor = connection->socket().readinessDescriptor();
    const auto firstByteWait = connection->firstByteWait();
    entry->connection = std::move(connection);
    entry->slot = std::move(slot);

    std::unique_lock lock(m_mutex);
    if (m_stopping || m_epoll < 0 || entry->descriptor < 0) {
        lock.unlock();
        return;  // destroyed here: closed
    }
    entry->id = m_nextId++;
    Entry& added = *entry;
    m_entries.emplace(added.id, std::move(entry));
    if (!serveNow) {
        park(added, Wait::FirstByte, Clock::now() + firstByteWait);
        if (!arm(added)) {
            auto failed = take(added.id);
            lock.unlock();
        }
        return;
    }
    // Served at once, it joins the epoll and the deadlines only if it has to wait after that
    // step: a client whose one request ends the connection never does.
    added.state = State::Running;
    added.wait = Wait::FirstByte;
    added.deadline = Clock::now() + firstByteWait;
    lock.unlock();
    if (s_inWatchedCall && !s_deferred)
        s_deferred = &added;
    else
        run(added);
}

void ConnectionScheduler::stop()
{
    if (!m_supervisor.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_supervisorWake.notify_all();
    }
    m_supervisor.join();

    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
    std::list<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        // Handlers blocked on their peer fail at once; the workers then see the stop.
        for (auto& [id, entry] : m_entries) {
            if (entry->state == State::Running)
                entry->connection->socket().abort();
        }
        workers.swap(m_workers);
        workers.splice(workers.end(), m_retired);
    }
    for (auto& worker : workers)
        worker.join();
    m_workerCount = 0;

    std::unordered_map<std::uint64_t, std::unique_ptr<Entry>> entries;
    {
        std::lock_guard lock(m_mutex);
        entries.swap(m_entries);
        m_deadlines = {};
    }
    for (auto& [id, entry] : entries) {
        entry->connection->socket().abort();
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

void ConnectionScheduler::startWorker()
{
    const auto self = m_workers.emplace(m_workers.end());
    ++m_workerCount;
    *self = std::thread([this, self] { workerLoop(self); });
}

void ConnectionScheduler::workerLoop(std::list<std::thread>::iterator self)
{
    const pid_t tid = ::gettid();
    {
        std::lock_guard lock(m_mutex);
        m_workerTids.push_back(tid);
    }
    struct Leave {
        ConnectionScheduler& scheduler;
        pid_t tid;
        ~Leave()
        {
            std::lock_guard lock(scheduler.m_mutex);
            auto& tids = scheduler.m_workerTids;
            tids.erase(std::find(tids.begin(), tids.end(), tid));
        }
    } leave{*this, tid};
    for (;;) {
        // Only the workers beyond the base number stop waiting, to see whether to end.
        const int timeout = m_workerCount.load() > m_baseWorkers
                                ? static_cast<int>(std::chrono::milliseconds(kIdleWorkerLifetime).count())
                                : -1;
        epoll_event event{};
        ++m_idleWorkers;
        const int ready = ::epoll_wait(m_epoll, &event, 1, timeout);
        if (--m_idleWorkers == 0 && !m_watching.exchange(true)) {
            // Every worker is busy: the supervisor looks out for a stall from now on.
            std::lock_guard lock(m_mutex);
            m_supervisorWake.notify_one();
        }
        if (m_stopping)
            return;
        if (ready < 0 && errno != EINTR) {
            AppLog::instance().write(kLogNormal, "ConnectionScheduler: epoll_wait failed: %s", std::strerror(errno));
            return;
        }
        if (ready == 0) {
            std::lock_guard lock(m_mutex);
            if (!m_stopping && m_workers.size() > m_baseWorkers) {
                m_retired.splice(m_retired.end(), m_workers, self);
                --m_workerCount;
                return;
            }
            continue;
        }
        if (ready < 0 || event.data.u64 == kWakeId)
            continue;
        m_lastProgress = Clock::now().time_since_epoch().count();
        serveEvent(event.data.u64, event.events);
        // A worker started while others were blocked would otherwise stay for as long as
        // events keep coming, and with it a wake-up for each of them.
        if (m_workerCount.load() > m_baseWorkers && retireIfSpare(self))
            return;
    }
}

bool ConnectionScheduler::retireIfSpare(std::list<std::thread>::iterator self)
{
    const Clock::time_point lastShort{Clock::duration(m_lastShort.load())};
    if (Clock::now() - lastShort < kIdleWorkerLifetime)
        return false;
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_workers.size() <= m_baseWorkers)
        return false;
    m_retired.splice(m_retired.end(), m_workers, self);
    --m_workerCount;
    return true;
}

void ConnectionScheduler::serveEvent(std::uint64_t id, std::uint32_t events)
{
    if (id < kFirstWatchedId + m_watched.size()) {
        // One worker at a time answers a watched descriptor (a flood of connections is
        // accepted by one, not by every worker at once). It is armed again before the
        // connection added with serveNow is served, so that others take over meanwhile.
        const Watched& watched = m_watched[id - kFirstWatchedId];
        s_deferred = nullptr;
        s_inWatchedCall = true;
        const bool again = watched.call();
        s_inWatchedCall = false;
        if (again) {
            epoll_event event{};
            event.events = EPOLLIN | EPOLLONESHOT;
            event.data.u64 = id;
            ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, watched.descriptor, &event);
        }
        if (Entry* deferred = std::exchange(s_deferred, nullptr))
            run(*deferred);
        return;
    }
    std::unique_lock lock(m_mutex);
    if (m_stopping)
        return;
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    Entry& entry = *found->second;
    if (entry.state == State::Running)
        return;
    // A parked connection hung up in both directions (shut down to make room for another,
    // or reset by its peer) has no request left to read: it ends here.
    const bool hungUp = (events & (EPOLLHUP | EPOLLERR)) != 0;
    if (entry.state == State::Parked && !hungUp) {
        entry.state = State::Running;
        lock.unlock();
        run(entry);
        return;
    }
    // The peer has sent something or closed while the connection was closing: what it
    // sent is dropped, as at the end of any connection, and the socket closed.
    std::vector<std::unique_ptr<Entry>> doomed;
    doomed.push_back(take(id));
    lock.unlock();
    std::array<char, 8192> discard;
    [[maybe_unused]] const auto received = doomed.front()->connection->socket().recvNow(discard.data(), discard.size());
    destroy(doomed);
}

void ConnectionScheduler::run(Entry& entry)
{
    const HttpConnection::Step step = entry.connection->serveReady();
    // A peer that has sent all it meant to (a request that asked for the connection to
    // close) reads the answer and the end of the stream; there is nothing to wait for.
    const bool closeNow = step == HttpConnection::Step::Finished && entry.connection->peerQuiet();
    std::unique_lock lock(m_mutex);
    if (m_stopping)
        return;  // stop() ends the connection
    if (closeNow) {
        std::vector<std::unique_ptr<Entry>> doomed;
        doomed.push_back(take(entry.id));
        lock.unlock();
        destroy(doomed);
        return;
    }
    switch (step) {
    case HttpConnection::Step::Idle:
        // Woken without a byte to read: the wait it was in goes on, with its deadline.
        park(entry, entry.wait, entry.deadline);
        break;
    case HttpConnection::Step::AwaitRequest:
        park(entry, Wait::KeepAlive, Clock::now() + std::chrono::milliseconds(HttpConnection::kKeepAliveWaitMs));
        break;
    case HttpConnection::Step::AwaitHead:
        park(entry, Wait::Head, entry.connection->headDeadline());
        break;
    case HttpConnection::Step::Finished:
        startClosing(entry);
        break;
    }
    if (!arm(entry)) {
        auto failed = take(entry.id);
        lock.unlock();
        return;
    }
}

void ConnectionScheduler::park(Entry& entry, Wait wait, Clock::time_point deadline)
{
    entry.state = wait == Wait::Closing ? State::Closing : State::Parked;
    entry.wait = wait;
    entry.deadline = deadline;
    entry.waitSerial = m_nextSerial++;
    // Short connections leave a deadline behind each (their first byte's, 10 s ahead): once
    // such leftovers far outnumber the connections, they go at once, so that the heap stays
    // the size of the connections rather than of the last 10 s of them.
    if (m_deadlines.size() > 2 * m_entries.size() + kDeadlineSlack) {
        m_deadlines.dropIf([this](const Deadline& old) {
            const auto found = m_entries.find(old.id);
            return found == m_entries.end() || found->second->waitSerial != old.serial;
        });
    }
    m_deadlines.push({deadline, entry.id, entry.waitSerial});
    if (deadline < m_supervisorWakesAt) {
        m_supervisorWakesAt = deadline;
        m_supervisorWake.notify_one();
    }
}

void ConnectionScheduler::startClosing(Entry& entry)
{
    // The connection is over: its slot is free for another, and the peer is given a moment
    // to finish sending so that unread bytes do not turn the close into a reset.
    entry.slot.reset();
    entry.connection->socket().shutdown(1);
    park(entry, Wait::Closing, Clock::now() + kClosingWait);
}

bool ConnectionScheduler::arm(Entry& entry)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = entry.id;
    const int operation = entry.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    entry.registered = true;
    return ::epoll_ctl(m_epoll, operation, entry.descriptor, &event) == 0;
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

void ConnectionScheduler::destroy(std::vector<std::unique_ptr<Entry>>& doomed)
{
    // Closing the descriptor also takes it out of the epoll.
    for (auto& entry : doomed) {
        if (!entry)
            continue;
        entry->slot.reset();
        entry->connection.reset();
    }
    doomed.clear();
}

void ConnectionScheduler::superviseLoop()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto now = Clock::now();
        std::vector<std::unique_ptr<Entry>> doomed;
        std::vector<Entry*> lateHeads;
        expireDeadlines(now, doomed, lateHeads);
        growIfStalled(now);
        std::list<std::thread> retired;
        retired.swap(m_retired);
        if (!doomed.empty() || !lateHeads.empty() || !retired.empty()) {
            lock.unlock();
            destroy(doomed);
            for (auto& worker : retired)
                worker.join();
            // A head that came too slowly is answered 408 as before, if the answer fits
            // now; a peer that does not even read is not waited for.
            for (Entry* entry : lateHeads) {
                if (entry->connection->socket().waitWritable(0, 0) == 0)
                    entry->connection->refuseSlowHead();
            }
            lock.lock();
            for (Entry* entry : lateHeads) {
                if (m_stopping)
                    break;  // stop() ends the connection
                startClosing(*entry);
                if (!arm(*entry))
                    doomed.push_back(take(entry->id));
            }
            if (!doomed.empty()) {
                lock.unlock();
                destroy(doomed);
                lock.lock();
            }
            continue;
        }
        dropStaleDeadlines();
        auto wakeAt = m_deadlines.empty() ? Clock::time_point::max() : m_deadlines.top().at;
        if (m_watching)
            wakeAt = std::min(wakeAt, now + kStallBeforeNewWorker);
        m_supervisorWakesAt = wakeAt;
        if (wakeAt == Clock::time_point::max())
            m_supervisorWake.wait(lock);
        else
            m_supervisorWake.wait_until(lock, wakeAt);
        m_supervisorWakesAt = Clock::time_point::min();  // awake: nobody needs to wake it
    }
}

void ConnectionScheduler::dropStaleDeadlines()
{
    // Deadlines of waits already over (the connection became readable and was parked
    // again) go first, so that the supervisor sleeps until the next one that matters.
    while (!m_deadlines.empty()) {
        const Deadline& deadline = m_deadlines.top();
        const auto found = m_entries.find(deadline.id);
        if (found != m_entries.end() && found->second->waitSerial == deadline.serial)
            return;
        m_deadlines.pop();
    }
}

void ConnectionScheduler::expireDeadlines(Clock::time_point now, std::vector<std::unique_ptr<Entry>>& doomed,
                                          std::vector<Entry*>& lateHeads)
{
    while (!m_deadlines.empty() && m_deadlines.top().at <= now) {
        const Deadline deadline = m_deadlines.top();
        m_deadlines.pop();
        const auto found = m_entries.find(deadline.id);
        if (found == m_entries.end() || found->second->waitSerial != deadline.serial)
            continue;
        Entry& entry = *found->second;
        // A connection on a worker right now is parked again (with this deadline, if it
        // was woken for nothing) when the worker is done with it.
        if (entry.state == State::Running)
            continue;
        if (entry.state == State::Closing) {
            doomed.push_back(take(entry.id));
        } else if (entry.wait == Wait::Head) {
            entry.state = State::Running;
            lateHeads.push_back(&entry);
        } else {
            // A request that began to arrive in time but still waits for a worker (every
            // worker busy) is served; only a peer that sent nothing is given up on, without
            // an answer. The connection is still armed, so a worker takes it.
            pollfd pending{entry.descriptor, POLLIN, 0};
            if (::poll(&pending, 1, 0) > 0)
                continue;
            startClosing(entry);
            if (!arm(entry))
                doomed.push_back(take(entry.id));
        }
    }
}

void ConnectionScheduler::growIfStalled(Clock::time_point now)
{
    if (!m_watching)
        return;
    if (m_idleWorkers > 0) {
        if (now - m_lastAllBusy > kWatchAfterBusy)
            m_watching = false;
        return;
    }
    m_lastAllBusy = now;
    if (m_workers.size() >= m_maxWorkers)
        return;
    pollfd ready{m_epoll, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0)
        return;
    // A burst of short requests is worked off by the workers there are. Workers asleep in
    // handlers use no processor, so as many as the base number are kept able to run; those
    // that wait for each other or for processor time are not made up for at once, but a
    // stall that lasts, whatever its cause, is.
    const Clock::time_point lastProgress{Clock::duration(m_lastProgress.load())};
    const bool shortOfRunnable = m_workers.size() < m_baseWorkers + blockedWorkers();
    if (!shortOfRunnable && now - lastProgress < kLongStall)
        return;
    m_lastShort = now.time_since_epoch().count();
    startWorker();
    m_lastProgress = now.time_since_epoch().count();
}

std::size_t ConnectionScheduler::blockedWorkers() const
{
    // Workers that are runnable are short of processor time, not blocked: another one would
    // only compete with them, and so would one added because they wait for each other's
    // locks. A worker asleep on its peer, the disk or a timer is what another worker makes
    // up for.
    std::size_t blocked = 0;
    for (const pid_t tid : m_workerTids) {
        const std::string task = "/proc/self/task/" + std::to_string(tid);
        const std::string stat = readProcFile(task + "/stat");
        // The state follows the command name, which is in parentheses and may hold any byte.
        const auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size() || stat[nameEnd + 2] == 'R')
            continue;
        // "0" names no place: the worker is running again by the time it is asked.
        const std::string wchan = readProcFile(task + "/wchan");
        if (!wchan.empty() && wchan != "0" && wchan.rfind("futex", 0) != 0)
            ++blocked;
    }
    return blocked;
}

}  // namespace velmora
