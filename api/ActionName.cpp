/*
 * Splits an action name at its first two dots into namespace, object and method.
 */
#include "api/ActionName.h"

namespace velmora {

std::optional<ActionName> ActionName::parse(std::string_view name)
{
    const auto first = name.find('.');
    if (first == std::string_view::npos || first + 1 == name.size())
        return std::nullopt;
    const auto second = name.find('.', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    // "vn.file.get" gives "vn", "file" and "get"; "a..x" passes with an empty object.
    return ActionName{std::string(name.substr(0, first)), std::string(name.substr(first + 1, second - first - 1)),
                      std::string(name.substr(second + 1))};
}

}  // namespace velmora
