#pragma once

#include "http/FailureThrottle.h"
#include "http/MappingTable.h"
#include "http/SessionTable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora {

struct Profile;

enum class ServiceStatus : int {
    NotAvailable = 0,
    Failed = 1,
    Available = 2,
};

// The record of one server run, shared by every listener, connection, handler and action.
// Lock order: the record's own mutex and the mapping tables' mutexes are leaves; none is
// held while another is taken.
class ServerParams {
public:
    ServerParams() = default;
    ServerParams(const ServerParams&) = delete;
    ServerParams& operator=(const ServerParams&) = delete;

    // Set once before any listener starts; read-only afterwards.
    std::string programFolder;
    std::string account;
    std::string password;

    // A key that was never set reads as empty text.
    std::string param(std::string_view key) const;
    // The value as a decimal number; 0 when unset or not numeric. Read in place, without
    // a copy of the text: several of these are asked on every request.
    std::int64_t numericParam(std::string_view key) const;
    // Whether user and password are the pair kept under userKey and passwordKey, compared
    // in time that does not depend on where they differ; never true for an empty user.
    // Compared in place, so no copy of a secret is made per request.
    bool credentialsMatch(std::string_view userKey, std::string_view passwordKey, std::string_view user,
                          std::string_view password) const;
    void setParam(const std::string& key, const std::string& value);

    ServiceStatus status() const;
    std::string statusText() const;
    void setStatus(ServiceStatus status, const std::string& text);

    std::string nodeName() const;
    void setNodeName(const std::string& name);

    std::string relayAddress() const;
    void setRelayAddress(const std::string& address);
    std::string serverAddress() const;
    void setServerAddress(const std::string& address);
    std::int64_t connectTime() const;
    void setConnectTime(std::int64_t secondsSinceEpoch);

    // The table a request resolves through: the public site sees only its own.
    MappingTable& mappingsFor(bool publicSite) { return publicSite ? m_publicMappings : m_fullMappings; }
    const MappingTable& mappingsFor(bool publicSite) const { return publicSite ? m_publicMappings : m_fullMappings; }

    MappingTable& fullMappings() { return m_fullMappings; }
    const MappingTable& fullMappings() const { return m_fullMappings; }
    MappingTable& publicMappings() { return m_publicMappings; }
    const MappingTable& publicMappings() const { return m_publicMappings; }

    // The run's web sessions, shared by every connection; the table guards itself.
    SessionTable& sessions() { return m_sessions; }

    // The run's memory of failed guesses per client address, shared by every credential
    // check and by share links; it guards itself. Tests put in one with their own clock.
    FailureThrottle& failureThrottle() { return *m_throttle; }
    void setFailureThrottle(std::shared_ptr<FailureThrottle> throttle) { m_throttle = std::move(throttle); }

private:
    // The switches every request reads are also kept as numbers beside the table, so
    // reading one takes neither the lock nor a parse.
    static constexpr std::array<std::string_view, 4> kSwitches{"SharePublic", "LimitDisclosure", "UPnP",
                                                                "usegdsktps"};
    std::array<std::atomic<std::int64_t>, kSwitches.size()> m_switches{};

    mutable std::mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_params;
    ServiceStatus m_status = ServiceStatus::NotAvailable;
    std::string m_statusText;
    std::string m_nodeName;
    std::string m_relayAddress;
    std::string m_serverAddress;
    std::int64_t m_connectTime = 0;

    MappingTable m_fullMappings;
    MappingTable m_publicMappings;
    SessionTable m_sessions;
    std::shared_ptr<FailureThrottle> m_throttle = std::make_shared<FailureThrottle>();
};

// Whether the run guards the local listener with the access window because a router port
// forwards the internet to it.
enum class UpnpMode : int { Off = 0, On = 1 };

// Fills the parameter map and both mapping tables of a run from the profile, and copies the
// account, password and node name. The mapping store lives in the profile folder, beside
// profile.ini, because the program folder is not writable once installed.
void buildServerParams(ServerParams& params, const Profile& profile, const std::string& programFolder,
                       UpnpMode upnp);

}  // namespace velmora
