/*
 * Implements the record one server run shares: text parameters in a map, status, names, addresses
 * and a connect time, all behind one mutex. Four switches are mirrored into atomics whenever
 * setParam writes them, so numericParam answers those without the lock. buildServerParams fills a
 * fresh record from a profile before any listener runs, also writing the flags as "1" or "0" and
 * registering both mapping tables.
 */
#include "http/ServerParams.h"

#include "core/Profile.h"
#include "core/Text.h"
#include "http/Credentials.h"

#include <filesystem>

namespace velmora {

std::string ServerParams::param(std::string_view key) const
{
    // The value is copied out under the lock, since the map entry may be replaced once the lock is
    // released.
    std::lock_guard lock(m_mutex);
    const auto found = m_params.find(key);
    return found == m_params.end() ? std::string() : found->second;
}

std::int64_t ServerParams::numericParam(std::string_view key) const
{
    // A linear scan of four names; a switch never set through setParam reads as 0, because the
    // atomics start at zero.
    for (std::size_t index = 0; index < kSwitches.size(); ++index) {
        if (kSwitches[index] == key)
            return m_switches[index].load(std::memory_order_relaxed);
    }
    std::lock_guard lock(m_mutex);
    const auto found = m_params.find(key);
    // The text is parsed while the lock is held, because it lives in the map and could change
    // after release.
    return found == m_params.end() ? 0 : text::parseDecimal(found->second);
}

bool ServerParams::credentialsMatch(std::string_view userKey, std::string_view passwordKey, std::string_view user,
                                    std::string_view password) const
{
    std::lock_guard lock(m_mutex);
    const auto storedUser = m_params.find(userKey);
    const auto storedPassword = m_params.find(passwordKey);
    // A missing key compares as empty, and an empty expected user makes the result false even when
    // the given user is empty as well.
    const std::string_view expectedUser = storedUser == m_params.end() ? std::string_view() : storedUser->second;
    const std::string_view expectedPassword =
        storedPassword == m_params.end() ? std::string_view() : storedPassword->second;
    // Both are compared whatever the first gives.
    const bool userEqual = constantTimeEquals(user, expectedUser);
    const bool passwordEqual = constantTimeEquals(password, expectedPassword);
    return !expectedUser.empty() && userEqual && passwordEqual;
}

void ServerParams::setParam(const std::string& key, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    // Map and mirror are written under the same lock, so two writers of one switch leave both with
    // the value of whichever ran last.
    m_params[key] = value;
    for (std::size_t index = 0; index < kSwitches.size(); ++index) {
        if (kSwitches[index] == key)
            m_switches[index].store(text::parseDecimal(value), std::memory_order_relaxed);
    }
}

ServiceStatus ServerParams::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::string ServerParams::statusText() const
{
    std::lock_guard lock(m_mutex);
    return m_statusText;
}

void ServerParams::setStatus(ServiceStatus status, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    // Status and text change together, yet a caller of status() and then statusText() can see
    // halves of two different setStatus calls.
    m_status = status;
    m_statusText = text;
}

std::string ServerParams::nodeName() const
{
    std::lock_guard lock(m_mutex);
    return m_nodeName;
}

void ServerParams::setNodeName(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_nodeName = name;
}

std::string ServerParams::relayAddress() const
{
    std::lock_guard lock(m_mutex);
    return m_relayAddress;
}

void ServerParams::setRelayAddress(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    m_relayAddress = address;
}

std::string ServerParams::serverAddress() const
{
    std::lock_guard lock(m_mutex);
    return m_serverAddress;
}

void ServerParams::setServerAddress(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    m_serverAddress = address;
}

std::int64_t ServerParams::connectTime() const
{
    std::lock_guard lock(m_mutex);
    return m_connectTime;
}

void ServerParams::setConnectTime(std::int64_t secondsSinceEpoch)
{
    std::lock_guard lock(m_mutex);
    m_connectTime = secondsSinceEpoch;
}

void buildServerParams(ServerParams& params, const Profile& profile, const std::string& programFolder,
                       UpnpMode upnp)
{
    // Flags are written as "1" or "0", which numericParam reads back as 1 or 0.
    const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    // The mapping store sits beside the profile file: "/data/profile.ini" gives
    // "/data/mapping.db".
    const std::string profileFolder = std::filesystem::path(profile.profilePath).parent_path().string();

    // Written without the lock, which holds only while no listener runs yet.
    params.programFolder = programFolder;
    params.setParam("path_dirmap", (std::filesystem::path(profileFolder) / "mapping.db").string());
    params.setParam("gglcookie", std::to_string(profile.gdsId));
    params.setParam("DSResItemCount", std::to_string(profile.dsResItemCount));
    params.setParam("usegdsktps", flag(profile.useDesktopSearch));
    params.setParam("LimitDisclosure", flag(profile.isDisclosure));
    params.setParam("LimitAuthID", profile.authId);
    params.setParam("LimitAuthPass", profile.authPass);
    params.setParam("SharePublic", flag(profile.sharePublic));
    params.setParam("ShareID", profile.shareId);
    params.setParam("SharePass", profile.sharePass);
    // Only UpnpMode::On writes "1"; every other value writes "0".
    params.setParam("UPnP", flag(upnp == UpnpMode::On));
    params.setParam("AccountService", profile.accountService);

    params.account = profile.account;
    params.password = profile.password;
    params.setNodeName(profile.nodeName);

    auto& full = params.fullMappings();
    // The number given for public_html follows profile.publicAccess, while the other three entries
    // use fixed values.
    full.addMapping("/", 0, "", profile.rootPath);
    full.addMapping(".auth", 1, "", profile.authPath);
    full.addMapping("public_html", profile.publicAccess ? 1 : 0, "", profile.mappingDirPublicHtml);
    full.addMapping("MyStorage", 0, "", profile.mappingDirMyStorage);

    auto& publicSite = params.publicMappings();
    publicSite.addMapping(".auth", 1, "", profile.authPath);
    publicSite.addMapping("public_html", 1, "", profile.mappingDirPublicHtml);
    // The public table maps both "public_html" and "/" to the public folder, so the public site's
    // root is that folder and the profile's root path is absent from it.
    publicSite.addMapping("/", 0, "", profile.mappingDirPublicHtml);
}

}  // namespace velmora
