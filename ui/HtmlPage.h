#pragma once

#include <string>
#include <vector>

namespace velmora::ui {

// What a window needs of its page: values by element id and page functions by name. The
// real page is a web view (CHtmlScript); tests drive the window logic against a fake one.
class HtmlPage {
public:
    // How a value is read from or written to an element: check boxes as "1"/"0", text
    // fields and select boxes by their value, other elements by their text; a select box
    // by the position of its chosen option when asked for SelectIndex.
    enum class Kind { Value, SelectIndex };

    virtual ~HtmlPage() = default;

    [[nodiscard]] virtual std::string value(const std::string& elementId, Kind kind = Kind::Value) = 0;
    virtual void setValue(const std::string& elementId, const std::string& value, Kind kind = Kind::Value) = 0;

    // Calls the page function name with the arguments as string values. False when the
    // function is missing or fails; the page then has shown the failure to the user. When
    // result is given, it receives the function's string result (empty for any other).
    virtual bool call(const std::string& name, const std::vector<std::string>& arguments = {},
                      std::string* result = nullptr) = 0;
};

}  // namespace velmora::ui
