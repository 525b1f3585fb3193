#pragma once
// Runs raw requests through a real HttpConnection over a scripted socket, with whatever
// handler factory a test plugs in. By default the node "node" belongs to the test account
// and maps "/" to RootDir, "MyStorage" to RootDir/MyStorage and "Other" to a folder beside
// RootDir; the public site maps "public_html" to RootDir/public_html.

#include "http/Base64.h"
#include "http/HttpConnection.h"
#include "http/MethodHandler.h"
#include "http/ServerParams.h"
#include "support/ScriptedSocket.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

enum class Site { Private, Public };

struct ExchangeSetup {
    // The node belongs to the test account; without one, no request needs credentials.
    bool account = true;
    // The folders and mappings named above; without them the node maps nothing.
    bool folders = true;
};

class Exchange {
public:
    static constexpr const char* kAccount = "me@example.com";
    static constexpr const char* kPassword = "secret-pass";

    TempDir temp;
    std::string rootDir = temp.path() + "/RootDir";
    std::string storage = rootDir + "/MyStorage";
    std::string publicHtml = rootDir + "/public_html";
    std::string other = temp.path() + "/Other";
    std::shared_ptr<ServerParams> params = std::make_shared<ServerParams>();
    std::shared_ptr<const MethodHandlerFactory> handlers;
    // Relay connections may name the node of a request with "x-vnhost".
    ConnectionOrigin origin = ConnectionOrigin::Local;
    // Public connections reach the public site only, as the relay marks them.
    Site site = Site::Private;
    // Everything the last run sent back, Date lines included.
    mutable std::string sent;

    explicit Exchange(std::shared_ptr<const MethodHandlerFactory> factory = nullptr, ExchangeSetup setup = {})
        : handlers(std::move(factory))
    {
        params->setNodeName("node");
        params->setStatus(ServiceStatus::Available, "");
        if (setup.account) {
            params->account = kAccount;
            params->password = kPassword;
        }
        if (setup.folders) {
            std::filesystem::create_directories(storage);
            std::filesystem::create_directories(publicHtml);
            std::filesystem::create_directories(other);
            params->fullMappings().addMapping("/", 0, "/", rootDir);
            params->fullMappings().addMapping("MyStorage", 0, "MyStorage", storage);
            params->fullMappings().addMapping("Other", 0, "Other", other);
            params->publicMappings().addMapping("public_html", 0, "public_html", publicHtml);
        }
    }

    // Serves one connection until it ends; every string is one receive. Everything sent
    // back without its Date lines, which change from run to run.
    std::string run(std::deque<std::string> chunks) const
    {
        sent.clear();
        {
            HttpConnection connection(std::make_unique<ScriptedSocket>(std::move(chunks), sent), params, handlers,
                                      origin);
            connection.request().publicSite = site == Site::Public;
            connection.serve();
        }
        std::string text = sent;
        for (auto start = text.find("Date: "); start != std::string::npos; start = text.find("Date: ", start))
            text.erase(start, text.find("\r\n", start) + 2 - start);
        return text;
    }

    // One request, with the account's credentials unless headers carry some or the node
    // has no account.
    ParsedResponse send(const std::string& method, const std::string& target, const std::string& headers = "",
                        const std::string& body = "") const
    {
        const bool signIn = !params->account.empty() && headers.find("Authorization:") == std::string::npos;
        return parseResponse(run({request(method, target, (signIn ? accountAuthorization() : "") + headers, body)}));
    }

    // The whole answer to a GET with exactly these header lines (each without its CRLF).
    std::string get(const std::string& target, const std::vector<std::string>& headerLines = {}) const
    {
        std::string head = "GET " + target + " HTTP/1.1\r\n";
        for (const auto& line : headerLines)
            head += line + "\r\n";
        return run({head + "\r\n"});
    }
    std::string getAsAccount(const std::string& target) const
    {
        return get(target, {"Authorization: " + basicCredentials(kAccount, kPassword)});
    }

    // A request with a Host and a Content-Length; headers are complete lines with their CRLF.
    static std::string request(const std::string& method, const std::string& target, const std::string& headers,
                               const std::string& body = "")
    {
        return method + " " + target + " HTTP/1.1\r\nHost: example.com:8080\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    static std::string accountAuthorization()
    {
        return "Authorization: Basic " + Base64::encode(std::string(kAccount) + ":" + kPassword) + "\r\n";
    }

    std::string file(const std::string& relative) const { return storage + "/" + relative; }

    // Every entry of MyStorage, hidden ones included, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(storage))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The status code of a response, or 0 without a status line.
inline int statusOf(const ParsedResponse& response)
{
    return response.statusLine.size() >= 12 ? std::atoi(response.statusLine.substr(9, 3).c_str()) : 0;
}
inline int statusOf(const std::string& answer)
{
    return answer.size() >= 12 ? std::atoi(answer.substr(9, 3).c_str()) : 0;
}

// The body of a whole answer: everything after its head.
inline std::string bodyOf(const std::string& answer)
{
    return parseResponse(answer).body;
}

// The status code of the first final (non-100) answer in sent, or 0.
inline int firstFinalStatus(const std::string& sent)
{
    std::size_t at = 0;
    while ((at = sent.find("HTTP/1.", at)) != std::string::npos) {
        const int status = std::atoi(sent.substr(at + 9, 3).c_str());
        if (status != 100)
            return status;
        at += 9;
    }
    return 0;
}

}  // namespace velmora::testing
