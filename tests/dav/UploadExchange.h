#pragma once
// Runs raw request bytes through a real HttpConnection with the upload handlers plugged in,
// against a temporary folder mapped as "/node/MyStorage/".

#include "support/ScriptedSocket.h"
#include "dav/CHttp_POST.h"
#include "dav/CHttp_PUT.h"
#include "http/HttpConnection.h"
#include "http/MethodHandler.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::davtest {

// Basic credentials of the test account ("me@example.com", "secret-pass").
inline constexpr const char* kAuthorization = "Authorization: Basic bWVAZXhhbXBsZS5jb206c2VjcmV0LXBhc3M=\r\n";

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

struct UploadExchange {
    testing::TempDir temp;
    std::string root = temp.path() + "/MyStorage";
    std::shared_ptr<ServerParams> params = std::make_shared<ServerParams>();
    std::shared_ptr<UploadHandlers> handlers = std::make_shared<UploadHandlers>();
    std::string sent;

    UploadExchange()
    {
        std::filesystem::create_directory(root);
        params->account = "me@example.com";
        params->password = "secret-pass";
        params->setNodeName("node");
        params->setStatus(ServiceStatus::Available, "");
        params->fullMappings().addMapping("MyStorage", 0, "MyStorage", root);
    }

    // Serves the connection until it ends; every string is one receive.
    std::string run(std::deque<std::string> chunks)
    {
        sent.clear();
        HttpConnection connection(std::make_unique<testing::ScriptedSocket>(std::move(chunks), sent), params, handlers);
        connection.serve();
        return sent;
    }

    int handlerStatus() const { return *handlers->handlerStatus; }
    std::string file(const std::string& name) const { return root + "/" + name; }
    bool exists(const std::string& path) const { return std::filesystem::exists(path); }

    // Every entry of the mapped folder, hidden ones included, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The status code of the first final (non-100) answer in sent, or 0.
inline int firstFinalStatus(const std::string& sent)
{
    std::size_t at = 0;
    while ((at = sent.find("HTTP/1.", at)) != std::string::npos) {
        const int status = std::stoi(sent.substr(at + 9, 3));
        if (status != 100)
            return status;
        at += 9;
    }
    return 0;
}

}  // namespace velmora::davtest
