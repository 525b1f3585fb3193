/*
 * Drives the web API dispatcher end to end through a test exchange by sending GET request lines to
 * "/node/do" and checking the raw HTTP answers, either byte for byte or by status, header and
 * body. ProbeAction is registered under "vn.probe", and the method part of the action name picks
 * which answer path it takes: a document, an XML document, a plain body, a refusal after a
 * document, an unknown method with a stale body, or a streamed body. The tests cover how action
 * names are split, which requests are refused, plug-in namespaces, output format choice and the
 * defaults the dispatcher adds. The last test checks that ActionRegistry refuses malformed
 * registrations.
 */
#include "api/WebApiDispatcher.h"

#include "api/ApiExchange.h"
#include "api/ActionRegistry.h"
#include "api/PluginActionTable.h"
#include "http/HttpConnection.h"
#include "http/MethodHandler.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora {
namespace {

// A test-only action whose method picks the way it answers, so every path through the
// dispatcher's frame can be driven from a request line.
class ProbeAction final : public Action {
public:
    // The echo branch also takes the empty method and "a.b", so the tests can read back from the
    // "seen" element how the dispatcher split those names.
    ActionResult handle(const HttpRequest& request, HttpResponse& response) override
    {
        const std::string& method = request.actionMethod;
        if (method == "echo" || method.empty() || method == "a.b") {
            Element& seen = document().root().appendNew("seen");
            seen.appendNew("namespace", request.actionNamespace);
            seen.appendNew("object", request.actionObject);
            seen.appendNew("method", request.actionMethod);
            // The test exchange's node name is "node", which the exact-answer test expects here.
            seen.appendNew("node", serverParams().nodeName());
            document().setStatus(200);
            answerWithDocument(response);
            return ActionResult::answered();
        }
        if (method == "xml") {
            document().setStatus(200);
            answerWithDocument(response, OutputFormat::Xml);
            return ActionResult::answered();
        }
        if (method == "plain") {
            setContentType(response, "text/plain");
            setBody("hello", response);
            return ActionResult::answered();
        }
        // An action that has begun a document and then refuses: the refusal is the answer.
        if (method == "changedItsMind") {
            document().setStatus(200);
            answerWithDocument(response);
            return ActionResult::refused(403, "probe");
        }
        // An unknown method answers nothing, whatever was left in the response.
        if (method == "leftovers") {
            // The test expects Content-Length 0 and an empty body, so this stale body must not
            // reach the wire.
            setBody("stale", response);
            return ActionResult::unknownMethod();
        }
        if (method == "missing") {
            return ActionResult::refused(404, "probe");
        }
        if (method == "stream") {
            setContentType(response, "application/octet-stream");
            // Content-Length is set before sendHead so the head carries 6, which equals the two
            // 3-byte writes that follow.
            response.contentLength = 6;
            sendHead(response);
            writeBody(response, "abc");
            writeBody(response, "def");
            return ActionResult::answered();
        }
        return ActionResult::unknownMethod();
    }
};

// The API exchange with the probe action, on a node without an account.
struct ProbeExchange : testing::ApiExchange {
    ProbeExchange() : ApiExchange({.account = false, .folders = false})
    {
        // Each exchange registers the probe in its own constructor, and the looping tests build a
        // fresh exchange per case, so no state carries from one case to the next.
        api->registry->add("vn.probe", [] { return std::make_unique<ProbeAction>(); });
    }
};

TEST(WebApiDispatcher, DocumentAnswerGetsDefaultsAndTheExactHead)
{
    ProbeExchange exchange;
    // The body is built first so that Content-Length can be computed from its size; it wraps the
    // document in the "cb" callback from f, echoes the action name, and ends with mestat holding
    // status 200 as a string and an empty message.
    const std::string body = "cb({\"response\":{\n"
                             "\"action\":\"vn.probe.echo\",\"seen\":{\n"
                             "\"namespace\":\"vn\",\"object\":\"probe\",\"method\":\"echo\",\"node\":\"node\"},"
                             "\"mestat\":{\n\"status\":\"200\",\"message\":\"\"}}});";
    EXPECT_EQ(exchange.get("/node/do?action=vn.probe.echo&rformat=JSONP&f=cb"),
              "HTTP/1.0 200 OK\r\n"
              "Connection: close\r\n"
              "Server: VelmoraDesktop/0.1\r\n"
              "Cache-Control: private, max-age=0, no-cache\r\n"
              "Content-Type: text/javascript; charset=UTF-8\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n"
              "Pragma: no-cache\r\n"
              "\r\n" + body);
}

// The cases show the split: everything after the second dot, dots included, is the method; empty
// parts are accepted; a name with fewer than two dots is rejected.
TEST(WebApiDispatcher, ActionNameSplitsAtTheFirstTwoDots)
{
    struct Case {
        const char* name;
        bool valid;
        const char* actionNamespace;
        const char* object;
        const char* method;
    };
    const Case cases[] = {
        {"vn.file.getList", true, "vn", "file", "getList"},
        {"vn.file.a.b", true, "vn", "file", "a.b"},
        {"vn.file.", true, "vn", "file", ""},
        {"vn..x", true, "vn", "", "x"},
        {"vn.file", false, "", "", ""},
        {"vn.", false, "", "", ""},
        {"vnfile", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = ActionName::parse(c.name);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.name;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->actionNamespace, c.actionNamespace) << c.name;
        EXPECT_EQ(parsed->object, c.object) << c.name;
        EXPECT_EQ(parsed->method, c.method) << c.name;
    }
}

TEST(WebApiDispatcher, MethodsWithDotsOrEmptyReachTheAction)
{
    ProbeExchange exchange;
    // Both requests are answered by the echo branch, whose "seen" element shows the method exactly
    // as the dispatcher split it.
    EXPECT_NE(exchange.get("/node/do?action=vn.probe.a.b").find("\"method\":\"a.b\""), std::string::npos);
    EXPECT_NE(exchange.get("/node/do?action=vn.probe.").find("\"method\":\"\""), std::string::npos);
}

TEST(WebApiDispatcher, RefusalsAre400WithAnEmptyBody)
{
    ProbeExchange exchange;
    // The false flag registers "zz.off" as a disabled plug-in, so its request below must be
    // refused.
    exchange.api->plugins->add("zz.off", {false, [] { return std::make_unique<ProbeAction>(); }});
    // A plug-in may not answer in the program's own namespaces.
    exchange.api->plugins->add("vn.sys", {true, [] { return std::make_unique<ProbeAction>(); }});
    exchange.api->plugins->add("sys.info", {true, [] { return std::make_unique<ProbeAction>(); }});
    // Each target is refused for a different reason: no action, no rformat-only action, too few
    // dots, an unregistered object, an unregistered upper-case namespace, a plug-in in a reserved
    // namespace, a disabled plug-in and an unknown plug-in.
    for (const char* target : {"/node/do", "/node/do?rformat=JSON", "/node/do?action=vn.probe",
                               "/node/do?action=vnprobe", "/node/do?action=vn.other.echo",
                               "/node/do?action=VN.probe.echo", "/node/do?action=vn.sys.info",
                               "/node/do?action=sys.info.status", "/node/do?action=zz.off.echo",
                               "/node/do?action=zz.absent.echo"}) {
        const std::string answer = exchange.get(target);
        // rfind with position 0 only matches at the very start, so this checks the status line.
        EXPECT_EQ(answer.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << target << answer;
        EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << target;
        EXPECT_EQ(answer.find("Pragma"), std::string::npos) << target;
        EXPECT_EQ(testing::bodyOf(answer), "") << target;
    }
}

TEST(WebApiDispatcher, EnabledPluginActionsRunOutsideTheReservedNamespaces)
{
    ProbeExchange exchange;
    // Upper-case "VN" is not the program's own "vn", so a plug-in may register there, and the echo
    // shows the namespace reaching the action unchanged.
    exchange.api->plugins->add("VN.probe", {true, [] { return std::make_unique<ProbeAction>(); }});
    const std::string answer = exchange.get("/node/do?action=VN.probe.echo");
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"namespace\":\"VN\""), std::string::npos) << answer;

    // After removal the same request is refused again, so the plug-in table is consulted on each
    // request.
    exchange.api->plugins->remove("VN.probe");
    EXPECT_EQ(exchange.get("/node/do?action=VN.probe.echo").rfind("HTTP/1.0 400 ", 0), 0u);
}

// Only the exact value "JSONP" wraps the body; lower-case "jsonp", "XML" and a missing rformat all
// give bare JSON, and f is ignored without JSONP. An empty f or one with characters such as
// parentheses or slashes falls back to "onJSONP", while dots, underscores, digits and "$" are
// kept.
TEST(WebApiDispatcher, OutputFormatFromTheQuery)
{
    struct Case {
        const char* query;
        const char* bodyStart;
    };
    const Case cases[] = {
        {"", "{\"response\":"},
        {"&rformat=JSON", "{\"response\":"},
        {"&rformat=json", "{\"response\":"},
        {"&rformat=XML", "{\"response\":"},
        {"&rformat=jsonp&f=cb", "{\"response\":"},
        {"&rformat=JSONP", "onJSONP({\"response\":"},
        {"&rformat=JSONP&f=", "onJSONP({\"response\":"},
        {"&rformat=JSONP&f=alert(document.cookie)//", "onJSONP({\"response\":"},
        {"&rformat=JSONP&f=jQuery_17.cb$1", "jQuery_17.cb$1({\"response\":"},
        {"&f=cb", "{\"response\":"},
    };
    for (const auto& c : cases) {
        const std::string answer = ProbeExchange().get(std::string("/node/do?action=vn.probe.echo") + c.query);
        EXPECT_EQ(testing::bodyOf(answer).rfind(c.bodyStart, 0), 0u) << c.query << answer;
        // The content type stays text/javascript in every case, whichever body form was chosen.
        EXPECT_NE(answer.find("Content-Type: text/javascript; charset=UTF-8\r\n"), std::string::npos) << c.query;
    }
}

// Each case runs one probe method and checks which of status, content type, Content-Length and
// no-cache headers the dispatcher filled in, and which the action's own choice kept.
TEST(WebApiDispatcher, DefaultsApplyOnlyWhereTheActionChoseNothing)
{
    struct Case {
        const char* method;
        const char* status;
        const char* contentType;
        bool noCache;
        const char* body;
    };
    const Case cases[] = {
        // An XML document still gets the type of the requested format.
        {"xml", "200 OK", "text/javascript; charset=UTF-8", true,
         "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<response>\n<action>vn.probe.xml</action>\n<mestat>\n"
         "<status>200</status>\n<message />\n</mestat>\n</response>\n"},
        {"plain", "200 OK", "text/plain; charset=UTF-8", true, "hello"},
        // An unknown method keeps the defaults of a successful answer and sends no body.
        {"nosuch", "200 OK", "text/javascript; charset=UTF-8", true, ""},
        // A failure keeps the response's own type and gets no no-cache headers.
        {"missing", "404 Not Found", "text/html", false, ""},
        {"changedItsMind", "403 Forbidden", "text/html", false, ""},
        {"leftovers", "200 OK", "text/javascript; charset=UTF-8", true, ""},
    };
    for (const auto& c : cases) {
        const std::string answer = ProbeExchange().get(std::string("/node/do?action=vn.probe.") + c.method);
        EXPECT_EQ(answer.rfind(std::string("HTTP/1.0 ") + c.status + "\r\n", 0), 0u) << c.method << answer;
        EXPECT_NE(answer.find(std::string("Content-Type: ") + c.contentType + "\r\n"), std::string::npos) << c.method << answer;
        // Content-Length must equal the expected body size, which is 0 for every body-less case.
        EXPECT_NE(answer.find("Content-Length: " + std::to_string(std::string(c.body).size()) + "\r\n"), std::string::npos)
            << c.method;
        EXPECT_EQ(answer.find("Pragma: no-cache\r\n") != std::string::npos, c.noCache) << c.method;
        EXPECT_EQ(testing::bodyOf(answer), c.body) << c.method;
    }
}

TEST(WebApiDispatcher, StreamedAnswerIsSentAsWrittenAndNothingFollows)
{
    const std::string answer = ProbeExchange().get("/node/do?action=vn.probe.stream");
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\n"
                      "Connection: close\r\n"
                      "Server: VelmoraDesktop/0.1\r\n"
                      "Content-Type: application/octet-stream\r\n"
                      "Content-Length: 6\r\n"
                      "\r\n"
                      "abcdef");
}

// A duplicate name, a one-part name, a three-part name and an empty factory are each rejected with
// logic_error, while create returns null for a name that was never added.
TEST(ActionRegistry, WiringMistakesAreRefused)
{
    ActionRegistry registry;
    const ActionFactory probe = [] { return std::make_unique<ProbeAction>(); };
    registry.add("vn.probe", probe);
    EXPECT_THROW(registry.add("vn.probe", probe), std::logic_error);
    EXPECT_THROW(registry.add("vn", probe), std::logic_error);
    EXPECT_THROW(registry.add("vn.probe.x", probe), std::logic_error);
    EXPECT_THROW(registry.add("vn.empty", ActionFactory()), std::logic_error);
    EXPECT_NE(registry.create("vn.probe"), nullptr);
    EXPECT_EQ(registry.create("vn.other"), nullptr);
}

}  // namespace
}  // namespace velmora
