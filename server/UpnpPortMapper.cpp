#include "server/UpnpPortMapper.h"

#include "core/AppLog.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

namespace velmora {

namespace {

// The gateway found by one discovery; frees what libminiupnpc allocated for it.
class Gateway {
public:
    explicit Gateway(std::chrono::milliseconds timeout)
    {
        int error = 0;
        std::unique_ptr<UPNPDev, decltype(&freeUPNPDevlist)> devices(
            upnpDiscover(static_cast<int>(timeout.count()), nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error),
            &freeUPNPDevlist);
        if (!devices)
            return;
        char lanAddress[64] = {};
        const int found = UPNP_GetValidIGD(devices.get(), &m_urls, &m_data, lanAddress, sizeof lanAddress);
        // 1 is a connected gateway, 2 one that says it is not connected (its external address
        // tells later whether a mapping can help); 3 is some other UPnP device.
        m_hasUrls = found != 0;
        m_usable = found == 1 || found == 2;
    }
    ~Gateway()
    {
        if (m_hasUrls)
            FreeUPNPUrls(&m_urls);
    }
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    bool usable() const { return m_usable; }
    const char* controlUrl() const { return m_urls.controlURL; }
    const char* serviceType() const { return m_data.first.servicetype; }

private:
    UPNPUrls m_urls{};
    IGDdatas m_data{};
    bool m_hasUrls = false;
    bool m_usable = false;
};

// Closes a descriptor when the scope ends.
struct DescriptorGuard {
    int descriptor;
    ~DescriptorGuard() { ::close(descriptor); }
};

bool isUsableExternalAddress(const char* address)
{
    return address[0] != '\0' && std::strcmp(address, "0.0.0.0") != 0;
}

}  // namespace

UpnpPortMapper::UpnpPortMapper()
    : UpnpPortMapper(Settings{})
{
}

UpnpPortMapper::UpnpPortMapper(Settings settings)
    : m_settings(std::move(settings))
    , m_generator(std::random_device{}())
{
}

int UpnpPortMapper::externalPortFor(int r)
{
    return kFirstExternalPort + r * kExternalPortCount / 32768;
}

int UpnpPortMapper::portOfServerAddress(const std::string& serverAddress)
{
    const auto colon = serverAddress.find(':');
    if (colon == std::string::npos)
        return 0;
    int port = 0;
    const char* first = serverAddress.data() + colon + 1;
    const char* last = serverAddress.data() + serverAddress.size();
    // Digits up to the first other character count, as a decimal conversion reads them.
    if (std::from_chars(first, last, port).ec != std::errc{})
        return 0;
    return port;
}

int UpnpPortMapper::nextRandom()
{
    if (m_settings.random)
        return m_settings.random() & 0x7fff;
    const std::lock_guard lock(m_generatorMutex);
    return std::uniform_int_distribution<int>(0, 32767)(m_generator);
}

std::string UpnpPortMapper::findLocalAddress()
{
    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = 0;
    if (::inet_pton(AF_INET, m_settings.probeAddress.c_str(), &probe.sin_addr) != 1)
        return {};
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return {};
    const DescriptorGuard guard{descriptor};
    // Connecting a datagram socket only picks the route and the source address; nothing is sent.
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0)
        return {};
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return {};
    // The probe address coming back as our own means no outbound interface was chosen.
    if (local.sin_addr.s_addr == probe.sin_addr.s_addr)
        return {};
    char text[64] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&local), length, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST)
        != 0)
        return {};
    return text;
}

std::string UpnpPortMapper::addPortMapping(const std::string& localAddress)
{
    const Gateway gateway(m_settings.discoveryTimeout);
    if (!gateway.usable()) {
        AppLog::instance().write(kLogNormal, "UPnP is not usable. Please review environment.");
        return {};
    }
    // A router without an external address (no WAN link yet, or a private one it will not
    // forward from) cannot make the node reachable: asking first spares a mapping that the
    // caller could not use and would leave behind on each of its tries.
    char externalAddress[40] = {};
    const int addressResult = UPNP_GetExternalIPAddress(gateway.controlUrl(), gateway.serviceType(), externalAddress);
    if (addressResult != UPNPCOMMAND_SUCCESS || !isUsableExternalAddress(externalAddress)) {
        AppLog::instance().write(kLogNormal, "UPnP - the router reports no external address (%d).", addressResult);
        return {};
    }

    const std::string internalPort = std::to_string(m_settings.internalPort);
    int lastError = 0;
    for (int attempt = 0; attempt < kMaxMappingTries; ++attempt) {
        const std::string externalPort = std::to_string(externalPortFor(nextRandom()));
        // No lease duration: the mapping lasts until it is removed at stop.
        lastError = UPNP_AddPortMapping(gateway.controlUrl(), gateway.serviceType(), externalPort.c_str(),
                                        internalPort.c_str(), localAddress.c_str(), kDescription, "TCP", nullptr,
                                        "0");
        if (lastError == UPNPCOMMAND_SUCCESS)
            return std::string(externalAddress) + ":" + externalPort;
        // A port taken by another mapping (718) or refused for any other reason: another
        // port may still be accepted.
    }
    AppLog::instance().write(kLogNormal, "UPnP - the router refused %d port mappings (last: %d %s).",
                             kMaxMappingTries, lastError, strupnperror(lastError) ? strupnperror(lastError) : "");
    return {};
}

void UpnpPortMapper::removePortMapping(const std::string& serverAddress)
{
    const int port = portOfServerAddress(serverAddress);
    if (port <= 0 || port > 65535)
        return;
    const Gateway gateway(m_settings.discoveryTimeout);
    if (!gateway.usable())
        return;
    const std::string externalPort = std::to_string(port);
    // The port may have gone to another host since (a router restart drops mappings): a
    // mapping described as someone else's is left alone. Where the router cannot say, ours
    // is assumed.
    char client[40] = {};
    char internalPort[8] = {};
    char description[96] = {};
    char enabled[8] = {};
    char lease[24] = {};
    if (UPNP_GetSpecificPortMappingEntry(gateway.controlUrl(), gateway.serviceType(), externalPort.c_str(), "TCP",
                                         nullptr, client, internalPort, description, enabled, lease)
            == UPNPCOMMAND_SUCCESS
        && std::strcmp(description, kDescription) != 0)
        return;
    // Failures are ignored: a mapping that is already gone is what the caller wants.
    (void)UPNP_DeletePortMapping(gateway.controlUrl(), gateway.serviceType(), externalPort.c_str(), "TCP", nullptr);
}

}  // namespace velmora
