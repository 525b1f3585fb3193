/*
 * Connects a WebKit view to native code in both directions. A script injected at document start
 * posts the id chain of each click and adds getter and setter helpers; clickMessage passes the
 * first id registered with onClick to the handler. Native calls go through call and start, which
 * run a page function asynchronously. Before loading finishes, calls without a result are queued
 * for loadChanged; a call that wants a result runs a nested main loop until its callback fires.
 * Clicks that arrive during such a wait are kept and delivered afterwards from an idle callback.
 */
#include "ui/CHtmlScript.h"

#include <webkit2/webkit2.h>

namespace velmora::ui {

namespace {

// Must match the handler name the injected script posts to.
constexpr const char* kMessageHandler = "velmoraClick";
constexpr const char* kErrorPrefix = "Applicaion script error:\n";

// Forwards every click as the ids of the clicked element and its ancestors, innermost
// first, and offers the value helpers the window reads and writes elements with.
constexpr const char* kPageHelpers = R"JS(
(function () {
  document.addEventListener('click', function (event) {
    var ids = [];
    for (var node = event.target; node && node !== document; node = node.parentNode)
      if (node.id) ids.push(node.id);
    if (ids.length) window.webkit.messageHandlers.velmoraClick.postMessage(ids.join('\n'));
  }, true);
  window.__velmoraGet = function (id, kind) {
    var e = document.getElementById(id);
    if (!e) return '';
    if (kind === 'index') return String(e.selectedIndex);
    if (e.type === 'checkbox' || e.type === 'radio') return e.checked ? '1' : '0';
    if ('value' in e && e.tagName !== 'LI' && e.tagName !== 'BUTTON') return String(e.value);
    return e.textContent;
  };
  window.__velmoraSet = function (id, value, kind) {
    var e = document.getElementById(id);
    if (!e) return '';
    if (kind === 'index') e.selectedIndex = parseInt(value, 10) || 0;
    else if (e.type === 'checkbox' || e.type === 'radio') e.checked = value !== '' && value !== '0';
    else if ('value' in e && e.tagName !== 'LI' && e.tagName !== 'BUTTON') e.value = value;
    else e.textContent = value;
    return '';
  };
})();
)JS";

// The function is looked up by name on the page's window and called with the arguments
// a0, a1, ... which arrive as string values.
std::string callBody(const std::string& /*name*/, std::size_t count)
{
    // Example: count 2 gives "a0, a1" and the call f.call(window, a0, a1). functionName and a0, a1
    // are entries of the dictionary that start passes, which WebKit exposes to the body as
    // variables. A result that is not a string becomes ''.
    std::string list;
    for (std::size_t index = 0; index < count; ++index)
        list += (index ? ", a" : "a") + std::to_string(index);
    return "var f = window[functionName];\n"
           "if (typeof f !== 'function') throw new Error('The function ' + functionName + ' is not on the page');\n"
           "var r = f.call(window" + std::string(count ? ", " : "") + list + ");\n"
           "return typeof r === 'string' ? r : '';\n";
}

}  // namespace

// Shared between start's completion callback and whoever waits for it. For a call with a result it
// lives on call's stack; otherwise start allocates it and the callback deletes it, checking alive
// first before it reports to script.
struct CHtmlScript::Pending {
    CHtmlScript* script = nullptr;
    std::weak_ptr<int> alive;
    bool wantsResult = false;
    bool done = false;
    bool ok = false;
    std::string result;
    std::string error;
    GMainLoop* loop = nullptr;
};

CHtmlScript::CHtmlScript(WebKitWebView* view, ErrorBox errorBox) : m_view(view), m_errorBox(std::move(errorBox))
{
    // Keeps the view alive until the destructor has disconnected from it.
    g_object_ref(m_view);
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(m_view);
    // Injected into the top frame at document start of every load, so the helpers exist before any
    // page script runs and survive reloads.
    WebKitUserScript* helpers = webkit_user_script_new(kPageHelpers, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, helpers);
    webkit_user_script_unref(helpers);
    g_signal_connect(
        manager, (std::string("script-message-received::") + kMessageHandler).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
            JSCValue* value = webkit_javascript_result_get_js_value(message);
            gchar* text = jsc_value_to_string(value);
            static_cast<CHtmlScript*>(self)->clickMessage(text ? text : "");
            g_free(text);
        }),
        this);
    // Registering this name creates the page-side handler that the signal detail above listens on.
    webkit_user_content_manager_register_script_message_handler(manager, kMessageHandler);
    g_signal_connect(m_view, "load-changed",
                                    G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                        static_cast<CHtmlScript*>(self)->loadChanged(event);
                                    }),
                                    this);
    g_signal_connect(
        m_view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) -> gboolean {
            static_cast<CHtmlScript*>(self)->report("NULL pointer");
            return FALSE;
        }),
        this);
}

CHtmlScript::~CHtmlScript()
{
    // A destroyed view has dropped its handlers already; by data, nothing is missed or doubled.
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(m_view);
    g_signal_handlers_disconnect_by_data(manager, this);
    webkit_user_content_manager_unregister_script_message_handler(manager, kMessageHandler);
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_object_unref(m_view);
}

void CHtmlScript::load(const std::string& uri)
{
    // From here until the new page finishes loading, calls are queued or fail instead of running
    // against the page being replaced.
    m_loaded = false;
    webkit_web_view_load_uri(m_view, uri.c_str());
}

void CHtmlScript::onClick(std::vector<std::string> elementIds, std::function<void(const std::string&)> handler)
{
    m_clickIds = std::set<std::string>(elementIds.begin(), elementIds.end());
    m_clickHandler = std::move(handler);
}

void CHtmlScript::loadChanged(int event)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    m_loaded = true;
    // Moving a vector leaves the source valid but unspecified, so clear makes m_queued certainly
    // empty.
    auto queued = std::move(m_queued);
    m_queued.clear();
    for (const auto& [name, arguments] : queued)
        start(name, arguments, nullptr);
    if (m_loadedHandler)
        m_loadedHandler();
}

void CHtmlScript::clickMessage(const std::string& ids)
{
    if (!m_clickHandler)
        return;
    // Example: ids "save\nform\nbody" with only "form" registered calls the handler with "form".
    // Each click is handled at most once, for its innermost registered id.
    std::size_t start = 0;
    while (start <= ids.size()) {
        std::size_t end = ids.find('\n', start);
        if (end == std::string::npos)
            end = ids.size();
        const std::string id = ids.substr(start, end - start);
        if (m_clickIds.count(id)) {
            // A click that arrives while the window waits for the page is handled once
            // the wait is over, not inside the handler that is waiting.
            if (m_waiting > 0)
                m_deferredClicks.push_back(id);
            else
                m_clickHandler(id);
            return;
        }
        start = end + 1;
    }
}

void CHtmlScript::deliverDeferredClicks()
{
    if (m_waiting > 0 || m_deferredClicks.empty())
        return;
    struct Delivery {
        CHtmlScript* script;
        std::weak_ptr<int> alive;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* delivery = static_cast<Delivery*>(data);
            if (delivery->alive.expired())
                return G_SOURCE_REMOVE;
            CHtmlScript* script = delivery->script;
            // If a handler starts its own waiting call, m_waiting rises and the loop stops, and
            // the remaining clicks go out when that call ends. If a handler ends the bridge, alive
            // expires and script is no longer touched.
            while (script->m_waiting == 0 && !script->m_deferredClicks.empty()) {
                const std::string id = script->m_deferredClicks.front();
                script->m_deferredClicks.erase(script->m_deferredClicks.begin());
                script->m_clickHandler(id);
                if (delivery->alive.expired())
                    break;
            }
            return G_SOURCE_REMOVE;
        },
        new Delivery{this, m_alive}, [](gpointer data) { delete static_cast<Delivery*>(data); });
}

std::string CHtmlScript::value(const std::string& elementId, Kind kind)
{
    std::string result;
    // Empty both when the page is not loaded and when the call failed. For SelectIndex the text is
    // selectedIndex in decimal.
    if (!call("__velmoraGet", {elementId, kind == Kind::SelectIndex ? "index" : "value"}, &result))
        return {};
    return result;
}

void CHtmlScript::setValue(const std::string& elementId, const std::string& value, Kind kind)
{
    // No result is requested, so before the page loads the call is queued and runs once loading
    // finishes.
    call("__velmoraSet", {elementId, value, kind == Kind::SelectIndex ? "index" : "value"});
}

bool CHtmlScript::call(const std::string& name, const std::vector<std::string>& arguments, std::string* result)
{
    // Only calls without a result can wait for the page, so they are queued and count as success.
    if (!m_loaded) {
        // A value cannot be read from a page that is not there yet.
        if (result) {
            result->clear();
            return false;
        }
        m_queued.emplace_back(name, arguments);
        return true;
    }
    if (!result) {
        start(name, arguments, nullptr);
        return true;
    }
    Pending pending;
    pending.script = this;
    pending.wantsResult = true;
    pending.loop = g_main_loop_new(nullptr, FALSE);
    // This is a count rather than a flag, so every nested wait has to end before deferred clicks
    // are delivered.
    ++m_waiting;
    start(name, arguments, &pending);
    // If done is already set, the quit came before the loop ran, and running the loop now would
    // block with nothing left to stop it.
    if (!pending.done)
        g_main_loop_run(pending.loop);
    --m_waiting;
    g_main_loop_unref(pending.loop);
    deliverDeferredClicks();
    if (!pending.ok) {
        report(pending.error);
        return false;
    }
    *result = pending.result;
    return true;
}

void CHtmlScript::start(const std::string& name, const std::vector<std::string>& arguments, Pending* pending)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "functionName", g_variant_new_string(name.c_str()));
    for (std::size_t index = 0; index < arguments.size(); ++index)
        g_variant_builder_add(&builder, "{sv}", ("a" + std::to_string(index)).c_str(),
                              g_variant_new_string(arguments[index].c_str()));
    const std::string body = callBody(name, arguments.size());
    // A call nobody waits for reports its own failure, unless the bridge is gone by then.
    Pending* owner = pending;
    // A call nobody waits for gets a heap Pending that the callback deletes.
    if (!owner) {
        owner = new Pending;
        owner->script = this;
        owner->alive = m_alive;
    }
    webkit_web_view_call_async_javascript_function(
        m_view, body.c_str(), -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* asyncResult, gpointer data) {
            auto* call = static_cast<Pending*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), asyncResult, &error);
            if (value) {
                call->ok = true;
                if (jsc_value_is_string(value)) {
                    gchar* text = jsc_value_to_string(value);
                    call->result = text ? text : "";
                    g_free(text);
                }
                g_object_unref(value);
            } else {
                call->ok = false;
                call->error = error && error->message ? error->message : "FormatMessage Netive Error";
            }
            if (error)
                g_error_free(error);
            call->done = true;
            // The waiting caller owns this Pending and reports the error itself after its loop
            // ends, so the callback neither reports nor deletes here.
            if (call->wantsResult) {
                g_main_loop_quit(call->loop);
                return;
            }
            if (!call->ok && !call->alive.expired())
                call->script->report(call->error);
            delete call;
        },
        owner);
}

void CHtmlScript::report(const std::string& text)
{
    // m_lastError keeps the prefix, while the error box receives only the bare text.
    m_lastError = kErrorPrefix + text;
    g_warning("%s", m_lastError.c_str());
    if (m_errorBox)
        m_errorBox(text);
}

}  // namespace velmora::ui
