#pragma once

#include "api/Element.h"
#include "api/OutputFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// The answer one action builds: a tree under the root "response", finished with the status
// block "mestat" and rendered in one of the output formats.
class ResponseDocument {
public:
    static constexpr const char* kDefaultCallback = "onJSONP";

    ResponseDocument();
    ResponseDocument(const ResponseDocument&) = delete;
    ResponseDocument& operator=(const ResponseDocument&) = delete;

    Element& root() { return *m_root; }
    const Element& root() const { return *m_root; }

    std::int32_t status() const { return m_status; }
    void setStatus(std::int32_t status) { m_status = status; }
    const std::string& message() const { return m_message; }
    void setMessage(std::string message) { m_message = std::move(message); }

    // The JSONP function name. Only a plain script identifier path is taken, so a name from
    // the query can never inject script; anything else leaves the current name and yields
    // false.
    bool setCallback(std::string_view name);
    const std::string& callback() const { return m_callback; }
    static bool isPlainCallbackName(std::string_view name);

    // Appends the status block as the root's last child, renders the whole document and
    // returns the text, which is also kept as result(). The block is appended once; a later
    // call only renders again.
    const std::string& finish(OutputFormat format);
    const std::string& result() const { return m_result; }

private:
    std::unique_ptr<Element> m_root;
    std::string m_message;
    std::string m_result;
    std::string m_callback = kDefaultCallback;
    std::int32_t m_status = 0;
    bool m_finished = false;
};

}  // namespace velmora
