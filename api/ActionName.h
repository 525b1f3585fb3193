#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// "namespace.object.method": the namespace before the first ".", the object up to the
// second ".", the method everything after it (further dots included, possibly empty).
struct ActionName {
    std::string actionNamespace;
    std::string object;
    std::string method;

    // Nothing for a name without two dots or with nothing after the first one.
    static std::optional<ActionName> parse(std::string_view name);

    // "namespace.object", the key of the action tables.
    std::string key() const { return actionNamespace + "." + object; }
};

}  // namespace velmora
