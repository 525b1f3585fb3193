#pragma once

namespace velmora {

struct HttpResponse;
class OutputStream;
class ServerParams;

// The request whose plug-in handler runs on this thread, for the exported functions that
// act on "the current request" (VNodeWriter, VNodeDirLookup). Each connection thread has
// its own, so plug-in requests served at the same time never see each other's connection.
// A PluginCall lives exactly as long as the handler call: a plug-in that calls back later,
// or from a thread of its own, finds no current request instead of a finished one.
class PluginCall final {
public:
    PluginCall(HttpResponse& response, ServerParams& params);
    ~PluginCall();
    PluginCall(const PluginCall&) = delete;
    PluginCall& operator=(const PluginCall&) = delete;

    // The call running on this thread, or null.
    static PluginCall* current();

    HttpResponse& response() { return m_response; }
    ServerParams& params() { return m_params; }

    // The connection's stream for a plug-in that writes the whole answer itself. The first
    // use marks the response as sent, so the server adds nothing of its own for the
    // request, even when the plug-in's first write then fails.
    OutputStream* takeOverStream();

private:
    HttpResponse& m_response;
    ServerParams& m_params;
    OutputStream* m_stream = nullptr;
    bool m_tookOver = false;
    PluginCall* m_outer;
};

}  // namespace velmora
