#pragma once
// Runs raw requests through a real HttpConnection with the WebDAV handlers plugged in. The
// node "node" maps "/" to RootDir, "MyStorage" to RootDir/MyStorage and "Other" to a
// folder beside RootDir; the public site maps "public_html" to RootDir/public_html.

#include "support/ScriptedSocket.h"
#include "dav/DavMethodHandlers.h"
#include "http/Base64.h"
#include "http/HttpConnection.h"
#include "http/ServerParams.h"
#include "support/TestSupport.h"

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace velmora::davprops {

inline const std::string kAccountAuthorization =
    "Authorization: Basic " + Base64::encode("me@example.com:secret-pass") + "\r\n";

enum class Site { Private, Public };

struct DavExchange {
    testing::TempDir temp;
    std::string rootDir = temp.path() + "/RootDir";
    std::string storage = rootDir + "/MyStorage";
    std::string other = temp.path() + "/Other";
    std::shared_ptr<ServerParams> params = std::make_shared<ServerParams>();
    // GET is never asked for, so no action dispatcher is needed.
    std::shared_ptr<DavMethodHandlers> handlers = std::make_shared<DavMethodHandlers>(nullptr);

    DavExchange()
    {
        std::filesystem::create_directories(storage);
        std::filesystem::create_directories(rootDir + "/public_html");
        std::filesystem::create_directories(other);
        params->account = "me@example.com";
        params->password = "secret-pass";
        params->setNodeName("node");
        params->setStatus(ServiceStatus::Available, "");
        params->fullMappings().addMapping("/", 0, "/", rootDir);
        params->fullMappings().addMapping("MyStorage", 0, "MyStorage", storage);
        params->fullMappings().addMapping("Other", 0, "Other", other);
        params->publicMappings().addMapping("public_html", 0, "public_html", rootDir + "/public_html");
    }

    // Serves one connection; every string is one receive. Everything sent back.
    std::string run(std::deque<std::string> chunks, Site site = Site::Private)
    {
        std::string sent;
        HttpConnection connection(std::make_unique<testing::ScriptedSocket>(std::move(chunks), sent), params,
                                  handlers);
        connection.request().publicSite = site == Site::Public;
        connection.serve();
        return sent;
    }

    // One request with the account's credentials unless headers already carry some.
    testing::ParsedResponse send(const std::string& method, const std::string& target, const std::string& headers = "",
                                 const std::string& body = "", Site site = Site::Private)
    {
        const bool ownCredentials = headers.find("Authorization:") != std::string::npos;
        return testing::parseResponse(run({request(method, target, (ownCredentials ? "" : kAccountAuthorization) + headers, body)},
                                          site));
    }

    static std::string request(const std::string& method, const std::string& target, const std::string& headers,
                               const std::string& body = "")
    {
        return method + " " + target + " HTTP/1.1\r\nHost: example.com:8080\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    std::string file(const std::string& relative) const { return storage + "/" + relative; }
};

inline int statusOf(const testing::ParsedResponse& response)
{
    return response.statusLine.size() >= 12 ? std::stoi(response.statusLine.substr(9, 3)) : 0;
}

// Sets both times of path to seconds since the epoch.
inline void setTimes(const std::string& path, std::time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline std::int64_t modifiedSeconds(const std::string& path)
{
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mtime;
}

// Everything under folder: "dir/" for folders, "file" -> its contents, "link@" -> its target,
// "fifo|" for anything else.
inline std::map<std::string, std::string> tree(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string relative = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink())
            entries[relative + "@"] = std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[relative + "/"] = "";
        else if (!entry.is_regular_file())
            entries[relative + "|"] = "";
        else
            entries[relative] = testing::readFile(entry.path().string());
    }
    return entries;
}

}  // namespace velmora::davprops
