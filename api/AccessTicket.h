#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// One share link: a file or folder the account shares under a random code, optionally
// behind a password and until an expiry date.
struct AccessTicket {
    // Seconds since 1970 (UTC); meaningful only when hasExpiry is set.
    std::int64_t expiry = 0;
    bool hasExpiry = false;
    std::string code;
    // The shared path as the client sent it ("/node/MyStorage/photos/a.jpg").
    std::string path;
    // The last component of path.
    std::string fileName;
    // Empty when the link needs none.
    std::string password;

    // An expired ticket stays in the table and is listed, but its link no longer opens.
    bool isExpiredAt(std::int64_t now) const { return hasExpiry && expiry < now; }

    // The last non-empty segment of a path: "a.jpg" of "/node/MyStorage/a.jpg", "photos"
    // of "/node/MyStorage/photos/".
    static std::string lastComponent(const std::string& path)
    {
        const auto end = path.find_last_not_of('/');
        if (end == std::string::npos)
            return {};
        const auto slash = path.rfind('/', end);
        const auto first = slash == std::string::npos ? 0 : slash + 1;
        return path.substr(first, end + 1 - first);
    }
};

}  // namespace velmora
