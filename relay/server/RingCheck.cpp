/*
 * Checks, for every logged-in node, whether requests for it actually reach this relay. Each round
 * probes the front address once per node, one probe at a time: schedule arms the round timer,
 * startRound snapshots the node names, probeNext sends "GET /<node>/" with the probe header, and
 * finishProbe reads the answering relay's id from the reply and posts the next probe, ending with
 * a new schedule. One socket, request string, answer and buffer are reused by every probe, and
 * each handler holds a shared_ptr to the object so it lives while a probe is in flight. A node
 * whose probe is answered by another relay in two rounds running is sent away.
 */
#include "relay/server/RingCheck.h"

#include "relay/server/NodeLink.h"
#include "relay/server/RelayLog.h"
#include "relay/server/RelayServer.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace velmora::relay {

namespace {

// A probe is one small request to a front on the local network.
constexpr auto kProbeTimeout = std::chrono::seconds(5);
// The read loop stops once more than this has arrived, so a front that never closes cannot grow
// m_answer without bound.
constexpr std::size_t kMaxAnswer = 8 * 1024;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // The cast to unsigned char keeps std::tolower defined for bytes above 127.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

RingCheck::RingCheck(RelayServer& server, ListenAddress front, std::chrono::seconds interval)
    : m_server(server), m_front(std::move(front)), m_interval(interval), m_timer(server.io()),
      m_probeTimer(server.io())
{
}

void RingCheck::start()
{
    // The first round runs one interval after start, not at once.
    schedule();
}

void RingCheck::stop()
{
    // m_stopped keeps handlers that still run after the cancels from starting anything; closing
    // the socket makes a pending connect, write or read fail so its chain ends in finishProbe,
    // which then returns early.
    m_stopped = true;
    m_timer.cancel();
    m_probeTimer.cancel();
    if (m_socket) {
        asio::error_code ignored;
        m_socket->close(ignored);
    }
}

void RingCheck::schedule()
{
    m_timer.expires_after(m_interval);
    m_timer.async_wait([self = shared_from_this()](const asio::error_code& error) {
        // A cancelled timer reports an error, so stop and re-arming never start a round.
        if (!error && !self->m_stopped) {
            self->startRound();
        }
    });
}

void RingCheck::startRound()
{
    // A relay that is leaving sends its nodes away anyway.
    if (!m_server.healthy()) {
        schedule();
        return;
    }
    // The round works on the names logged in when it starts; a node gone by its turn is probed but
    // findNode no longer finds it to drain.
    m_pending.clear();
    for (const std::string& node : m_server.nodeNames()) {
        m_pending.push_back(node);
    }
    // Only names found elsewhere in the round before may be acted on in this one.
    m_suspects = std::move(m_suspectsNow);
    m_suspectsNow.clear();
    probeNext();
}

void RingCheck::probeNext()
{
    if (m_stopped) {
        return;
    }
    if (m_pending.empty()) {
        schedule();
        return;
    }
    const std::string node = m_pending.front();
    m_pending.pop_front();
    asio::error_code error;
    // make_address only parses a numeric address, it does not resolve names; if that fails the
    // rest of this round is dropped and the next round is scheduled.
    const asio::ip::address host = asio::ip::make_address(m_front.host, error);
    if (error) {
        schedule();
        return;
    }
    m_socket = std::make_unique<asio::ip::tcp::socket>(m_server.io());
    // "Connection: close" makes the front close after its answer, which is what ends the read loop
    // below.
    m_request = "GET /" + node + "/ HTTP/1.1\r\nHost: ring-check\r\n" + kProbeHeader + ": 1\r\nConnection: close\r\n\r\n";
    m_answer.clear();
    m_probeTimer.expires_after(kProbeTimeout);
    // When the timeout fires it closes the socket, so the pending operation fails and finishProbe
    // runs with whatever answer has arrived; a cancel reports an error and does nothing.
    m_probeTimer.async_wait([self = shared_from_this()](const asio::error_code& timeout) {
        if (!timeout && self->m_socket) {
            asio::error_code ignored;
            self->m_socket->close(ignored);
        }
    });
    auto self = shared_from_this();
    m_socket->async_connect({host, m_front.port}, [self, node](const asio::error_code& connectError) {
        if (connectError) {
            self->finishProbe(node, {});
            return;
        }
        asio::async_write(*self->m_socket, asio::buffer(self->m_request),
                          [self, node](const asio::error_code& writeError, std::size_t) {
                              if (writeError) {
                                  self->finishProbe(node, {});
                                  return;
                              }
                              // Reads until the front closes (the probe asked for it) or the
                              // answer is larger than any answer to a probe.
                              auto readMore = std::make_shared<std::function<void()>>();
                              *readMore = [self, node, readMore] {
                                  self->m_socket->async_read_some(
                                      asio::buffer(self->m_buffer),
                                      [self, node, readMore](const asio::error_code& readError, std::size_t count) {
                                          // The bytes are appended before the error check so the
                                          // last read's bytes still count.
                                          self->m_answer.append(self->m_buffer.data(), count);
                                          if (readError || self->m_answer.size() > kMaxAnswer) {
                                              *readMore = nullptr;
                                              self->finishProbe(node, self->m_answer);
                                              return;
                                          }
                                          (*readMore)();
                                      });
                              };
                              (*readMore)();
                          });
    });
}

void RingCheck::finishProbe(const std::string& node, const std::string& answer)
{
    // Cancelling the timeout here keeps it from closing the next probe's socket.
    m_probeTimer.cancel();
    if (m_socket) {
        asio::error_code ignored;
        m_socket->close(ignored);
    }
    if (m_stopped) {
        return;
    }
    const std::string relay = answeringRelay(answer);
    // No answer, or one from this relay: the node is where its requests go.
    if (!relay.empty() && relay != m_server.instanceId()) {
        if (m_suspects.contains(node)) {
            if (const auto link = m_server.findNode(node)) {
                relayLog("sending node=" + node + " away: the load balancer sends its requests to relay " + relay);
                link->drain("this node's requests go to another relay now");
            }
        } else {
            m_suspectsNow.insert(node);
        }
    }
    // The next probe runs from a fresh handler, not inside this one's stack.
    asio::post(m_server.io(), [self = shared_from_this()] { self->probeNext(); });
}

// Returns the value of the answer header from a complete "HTTP/1.1 204" head, trimmed of spaces
// and tabs, "<answer header>:  abc \r\n" giving "abc"; empty for any other status, a head without
// its blank line, or a head without that header. The first matching line wins.
std::string RingCheck::answeringRelay(std::string_view answer)
{
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (!answer.starts_with("HTTP/1.1 204 ") || headEnd == std::string_view::npos) {
        return {};
    }
    const std::string_view head = answer.substr(0, headEnd);
    const std::string name = std::string(kAnswerHeader) + ":";
    // The scan starts after the status line, so the status line itself is never taken for a
    // header.
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        // The last header line has no CRLF inside head, so it runs to the end.
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        if (startsWithIgnoringCase(line, name)) {
            std::string_view value = line.substr(name.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            return std::string(value);
        }
        at = end;
    }
    return {};
}

}  // namespace velmora::relay
