#pragma once

#include "relay/server/RelayConfig.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace velmora::relay {

class RelayServer;

// Behind a load balancer that hashes node names, a node stays on the relay it logged in to
// until its tunnel drops. When a relay comes back or is added, the hash sends some names to
// it while their nodes still sit elsewhere, and their requests would reach a relay without
// them. This check asks the load balancer's front, for every node held here, which relay it
// sends that node's requests to (a probe request that the receiving relay answers itself
// with its instance id). A node found on the wrong relay in two rounds in a row is sent away
// with GOAWAY 10, so that it logs in again where its requests go. Runs on the I/O thread,
// one probe at a time.
class RingCheck final : public std::enable_shared_from_this<RingCheck> {
public:
    // The header of a probe request, and of its answer with the answering relay's id.
    static constexpr const char* kProbeHeader = "X-Velmora-Relay-Probe";
    static constexpr const char* kAnswerHeader = "X-Velmora-Relay";

    RingCheck(RelayServer& server, ListenAddress front, std::chrono::seconds interval);

    void start();
    void stop();

    // The relay id an answer to a probe names; empty when the answer is not one.
    [[nodiscard]] static std::string answeringRelay(std::string_view answer);

private:
    void schedule();
    void startRound();
    void probeNext();
    void finishProbe(const std::string& node, const std::string& answer);

    RelayServer& m_server;
    ListenAddress m_front;
    std::chrono::seconds m_interval;
    asio::steady_timer m_timer;
    asio::steady_timer m_probeTimer;
    std::unique_ptr<asio::ip::tcp::socket> m_socket;
    std::deque<std::string> m_pending;
    std::set<std::string> m_suspects;      // found elsewhere in the last round
    std::set<std::string> m_suspectsNow;   // found elsewhere in this round
    std::string m_request;
    std::string m_answer;
    std::array<char, 1024> m_buffer{};
    bool m_stopped = false;
};

}  // namespace velmora::relay
