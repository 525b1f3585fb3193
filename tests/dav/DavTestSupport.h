#pragma once
// The WebDAV handlers for the test exchange, and helpers that look at the files behind it.

#include "dav/CHttp_POST.h"
#include "dav/CHttp_PUT.h"
#include "dav/DavMethodHandlers.h"
#include "http/ResponseWriter.h"
#include "support/Exchange.h"

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace velmora::davtest {

// Every WebDAV method; GET is never asked for, so no action dispatcher is needed.
inline std::shared_ptr<const MethodHandlerFactory> davHandlers()
{
    return std::make_shared<DavMethodHandlers>(nullptr);
}

// PUT and POST get the real handlers; the GET that follows every POST answers "listing".
// The status a PUT or POST handler left is kept, since a POST's own status never reaches
// the client.
class UploadHandlers final : public MethodHandlerFactory {
public:
    std::shared_ptr<int> handlerStatus = std::make_shared<int>(0);

    std::unique_ptr<MethodHandler> create(MethodCode method) const override
    {
        struct Recording final : MethodHandler {
            std::unique_ptr<MethodHandler> inner;
            std::shared_ptr<int> status;
            void handle(HttpConnection& connection) override
            {
                inner->handle(connection);
                *status = connection.response().status;
            }
        };
        struct Listing final : MethodHandler {
            void handle(HttpConnection& connection) override
            {
                setBody("listing", connection.response());
                setDefaultHeaders(connection.response());
            }
        };
        auto recording = std::make_unique<Recording>();
        recording->status = handlerStatus;
        if (method == MethodCode::Put)
            recording->inner = std::make_unique<CHttp_PUT>();
        else if (method == MethodCode::Post)
            recording->inner = std::make_unique<CHttp_POST>();
        else if (method == MethodCode::Get)
            return std::make_unique<Listing>();
        else
            return nullptr;
        return recording;
    }
};

// The exchange with the upload handlers, and the status the last of them left.
struct UploadExchange : testing::Exchange {
    std::shared_ptr<UploadHandlers> uploads = std::make_shared<UploadHandlers>();
    UploadExchange() { handlers = uploads; }
    int handlerStatus() const { return *uploads->handlerStatus; }
};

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

}  // namespace velmora::davtest
