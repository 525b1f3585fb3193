/*
 * Keeps a per-thread chain of PluginCall objects: construction makes the new call current and
 * remembers the outer one, and destruction restores it, so calls must end in reverse order;
 * takeOverStream marks the response sent only once.
 */
#include "plugins/PluginCall.h"

#include "http/HttpResponse.h"

namespace velmora {

namespace {
thread_local PluginCall* t_current = nullptr;
}

PluginCall::PluginCall(HttpResponse& response, ServerParams& params)
    : m_response(response)
    , m_params(params)
    , m_outer(t_current)
{
    t_current = this;
}

PluginCall::~PluginCall()
{
    t_current = m_outer;
}

PluginCall* PluginCall::current()
{
    return t_current;
}

OutputStream* PluginCall::takeOverStream()
{
    if (!m_tookOver) {
        m_tookOver = true;
        m_stream = m_response.stream;
        m_response.headSent = true;
    }
    return m_stream;
}

}  // namespace velmora
