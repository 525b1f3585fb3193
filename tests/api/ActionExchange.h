#pragma once

#include "support/ScriptedSocket.h"
#include "api/ActionRegistry.h"
#include "api/PluginActionTable.h"
#include "api/WebApiDispatcher.h"
#include "http/HttpConnection.h"
#include "http/MethodHandler.h"
#include "http/ServerParams.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// GET hands every request to the dispatcher, as the server's own GET handler does.
class DispatchingHandlers final : public MethodHandlerFactory {
public:
    explicit DispatchingHandlers(std::shared_ptr<ActionDispatcher> dispatcher) : m_dispatcher(std::move(dispatcher)) {}
    std::unique_ptr<MethodHandler> create(MethodCode method) const override
    {
        if (method != MethodCode::Get)
            return nullptr;
        struct Get final : MethodHandler {
            ActionDispatcher& dispatcher;
            explicit Get(ActionDispatcher& d) : dispatcher(d) {}
            void handle(HttpConnection& connection) override { dispatcher.dispatchAction(connection); }
        };
        return std::make_unique<Get>(*m_dispatcher);
    }

private:
    std::shared_ptr<ActionDispatcher> m_dispatcher;
};

// Drives GET requests through a real connection into the web API dispatcher, with the
// account "me@example.com" / "pw" on the node "node". Only GET reaches the dispatcher,
// as the server's own handlers do it; targets name the action with "/node/do?action=".
class ActionExchange {
public:
    static constexpr const char* kAccount = "me@example.com";
    static constexpr const char* kPassword = "pw";

    std::shared_ptr<ServerParams> params = std::make_shared<ServerParams>();
    std::shared_ptr<ActionRegistry> registry = std::make_shared<ActionRegistry>();
    // Relay connections may name the node of a request with "x-vnhost".
    ConnectionOrigin origin = ConnectionOrigin::Local;

    ActionExchange()
    {
        params->account = kAccount;
        params->password = kPassword;
        params->setNodeName("node");
        params->setStatus(ServiceStatus::Available, "ok");
    }

    // The whole answer to one GET, without the Date line; headers are complete lines
    // without their CRLF ("Authorization: Basic ...").
    std::string get(const std::string& target, const std::vector<std::string>& headers = {}) const
    {
        std::string head = "GET " + target + " HTTP/1.1\r\n";
        for (const auto& header : headers)
            head += header + "\r\n";
        head += "\r\n";
        auto dispatcher = std::make_shared<WebApiDispatcher>(registry, std::make_shared<PluginActionTable>());
        std::string sent;
        {
            HttpConnection connection(std::make_unique<ScriptedSocket>(std::deque<std::string>{head}, sent), params,
                                      std::make_shared<DispatchingHandlers>(dispatcher), origin);
            connection.serve();
        }
        const auto date = sent.find("Date: ");
        if (date != std::string::npos)
            sent.erase(date, sent.find("\r\n", date) + 2 - date);
        return sent;
    }

    // The same with the account's credentials.
    std::string getAsAccount(const std::string& target) const
    {
        return get(target, {"Authorization: " + basicCredentials(kAccount, kPassword)});
    }

    static int status(const std::string& answer) { return std::atoi(answer.substr(9, 3).c_str()); }
    static std::string body(const std::string& answer)
    {
        const auto end = answer.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : answer.substr(end + 4);
    }
    // The value of the first header line with this name, or empty text.
    static std::string header(const std::string& answer, const std::string& name)
    {
        const auto start = answer.find("\r\n" + name + ": ");
        if (start == std::string::npos)
            return {};
        const auto valueStart = start + 4 + name.size();
        return answer.substr(valueStart, answer.find("\r\n", valueStart) - valueStart);
    }

};

}  // namespace velmora::testing
