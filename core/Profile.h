#pragma once
// The user's settings, mirrored from profile.ini. Every key of the file is described once
// in a table (Profile.cpp) that load, save and the by-name access all use, so the three
// can never disagree about a key's section, kind, limit or default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct Profile {
    // Every field starts at the default a missing key reads as.
    Profile();

    std::string account;
    std::string password;  // plain in memory, enciphered in the file
    std::string nodeName;
    std::string location;
    bool publicAccess = false;
    bool sharePublic = false;
    std::string shareId;
    std::string sharePass;
    bool autoLogin = false;
    bool autoTasktray = false;
    bool upnp = false;
    bool useDesktopSearch = false;
    std::string mappingDirMyStorage;
    std::string mappingDirPublicHtml;
    bool isDisclosure = false;
    std::string authId;
    std::string authPass;
    std::string broker;         // enciphered in the file
    std::string relayAccount;   // enciphered in the file
    std::string relayPassword;  // enciphered in the file
    // The CA certificate file that signed a self-run relay's certificate; empty: the system's
    // store. The relay's certificate is verified either way.
    std::string brokerCa;
    std::string proxyHost;
    std::uint16_t proxyPort = 0;
    bool proxyAuth = false;
    std::string proxyAccount;
    std::string proxyPassword;  // enciphered in the file
    std::int32_t gdsId = 0;
    std::int32_t dsResItemCount = 0;
    std::string rootPath;
    std::string authPath;
    // The mail the desktop search indexes beside the private folder: a Maildir or a folder
    // of mbox files; empty for none.
    std::string mailDir;
    std::uint32_t logMask = 0;
    bool accessLog = false;
    bool startUp = false;
    // Base URL of the account service the desktop program signs up with and sends account
    // changes to ("https://host[:port]"); empty: none, the account is set up locally.
    std::string accountService;
    std::string profilePath;  // full path of profile.ini; not stored in the file

    // Reads every key from profilePath; a missing file or key gives the key's default, a
    // value that cannot be read gives what the platform's profile reader would (see the
    // table). False only when the file exists but cannot be read; the fields then hold
    // the defaults.
    bool load();

    // Writes every key into profilePath, keeping the file's other sections, keys and
    // comments; the file is replaced atomically. False when it could not be written or
    // when an existing file could not be read (it is then left alone rather than
    // replaced by one without its other content).
    bool save() const;

    // By-name access for the command line: name is "Section.Key", matched without regard
    // to case. setByName checks that the key can hold the value exactly (the text a
    // later load would read back equals the value) and returns an empty text on success,
    // else a message for the user; the profile is then unchanged. Surrounding blanks of
    // the value are ignored, since the file cannot keep them.
    [[nodiscard]] std::string setByName(std::string_view name, std::string_view value);
    // The value as load reads it: deciphered text, flags as 0/1, integers in decimal,
    // LogMask as six or more hexadecimal digits. Absent for an unknown name.
    std::optional<std::string> getByName(std::string_view name) const;

    // Every "Section.Key", in the order load reads them.
    static std::vector<std::string> keyNames();

    bool operator==(const Profile&) const = default;
};

}  // namespace velmora
