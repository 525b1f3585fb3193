#pragma once

#include "ui/HtmlPage.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace velmora::ui {

// The page script bridge on a WebKitGTK view. Page functions are called by name with their
// arguments handed over as JavaScript string values, so no text is ever pasted into script
// source. Calls made before the page has loaded wait and run, in order, once it has.
// Clicks on elements arrive by element id: the innermost element of the click whose id the
// window listens for. A click that comes while a call waits for its result is handed on
// after that call.
//
// A failed call (no such function, or the function threw) keeps
// "Applicaion script error:\n" + the failure text as the last error and shows the text
// in an error box; a page that fails to load is reported as "NULL pointer".
class CHtmlScript final : public HtmlPage {
public:
    using ErrorBox = std::function<void(const std::string& text)>;

    CHtmlScript(WebKitWebView* view, ErrorBox errorBox);
    ~CHtmlScript() override;
    CHtmlScript(const CHtmlScript&) = delete;
    CHtmlScript& operator=(const CHtmlScript&) = delete;

    void load(const std::string& uri);
    bool loaded() const { return m_loaded; }
    void onLoaded(std::function<void()> handler) { m_loadedHandler = std::move(handler); }
    void onClick(std::vector<std::string> elementIds, std::function<void(const std::string&)> handler);

    std::string value(const std::string& elementId, Kind kind = Kind::Value) override;
    void setValue(const std::string& elementId, const std::string& value, Kind kind = Kind::Value) override;
    // Without result the call runs in the page's order and returns at once; its failure is
    // reported when it happens. With result it waits for the page's answer.
    bool call(const std::string& name, const std::vector<std::string>& arguments = {},
              std::string* result = nullptr) override;

    const std::string& lastError() const { return m_lastError; }
    WebKitWebView* view() const { return m_view; }

private:
    struct Pending;
    void start(const std::string& name, const std::vector<std::string>& arguments, Pending* pending);
    void report(const std::string& text);
    void loadChanged(int event);
    void clickMessage(const std::string& ids);
    void deliverDeferredClicks();

    WebKitWebView* m_view;
    ErrorBox m_errorBox;
    bool m_loaded = false;
    int m_waiting = 0;  // calls waiting for a result; clicks meanwhile are deferred
    std::vector<std::string> m_deferredClicks;
    std::vector<std::pair<std::string, std::vector<std::string>>> m_queued;
    std::function<void()> m_loadedHandler;
    std::set<std::string> m_clickIds;
    std::function<void(const std::string&)> m_clickHandler;
    std::string m_lastError;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace velmora::ui
