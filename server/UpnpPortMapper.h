#pragma once

#include "server/PortMapper.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>

namespace velmora {

// The home router reached over UPnP IGD (libminiupnpc). Every call discovers the gateway
// afresh, so a router that was replaced or restarted between a mapping and its removal is
// still found; nothing is kept between calls.
//
// Outcomes of addPortMapping:
//   "<external address>:<port>"  the router accepted a mapping of that external port
//   empty  no gateway answered ("UPnP is not usable. Please review environment." is logged),
//          the router reports no usable external address (no mapping is added then),
//          or it refused kMaxMappingTries ports in a row.
class UpnpPortMapper final : public PortMapper {
public:
    // Any routable public address will do: the probe socket is connected, never used.
    static constexpr const char* kProbeAddress = "203.0.113.1";
    static constexpr std::uint16_t kInternalPort = 8080;
    static constexpr int kFirstExternalPort = 1024;
    static constexpr int kExternalPortCount = 3072;  // 1024 to 4095
    static constexpr int kMaxMappingTries = 20;
    static constexpr const char* kDescription = "VelmoraDesk";

    struct Settings {
        std::string probeAddress = kProbeAddress;
        // Routers answer a search within a second (it asks them to, with MX 1); a machine without
        // one waits this long in each call.
        std::chrono::milliseconds discoveryTimeout{1000};
        std::uint16_t internalPort = kInternalPort;
        // Yields 0 to 32767; the external port is drawn from it. Empty: a generator of our own.
        std::function<int()> random;
    };

    UpnpPortMapper();
    explicit UpnpPortMapper(Settings settings);

    std::string findLocalAddress() override;
    std::string addPortMapping(const std::string& localAddress) override;
    // Leaves the port alone when the router says its mapping is not ours (another description).
    void removePortMapping(const std::string& serverAddress) override;

    // The external port for a draw r of 0 to 32767: 1024 to 4095, spread evenly.
    [[nodiscard]] static int externalPortFor(int r);
    // The number after the first ':' of a server address; 0 when there is none.
    [[nodiscard]] static int portOfServerAddress(const std::string& serverAddress);

private:
    int nextRandom();

    Settings m_settings;
    std::mutex m_generatorMutex;  // the server and the user-interface thread may both call
    std::minstd_rand m_generator;
};

}  // namespace velmora
