/*
 * Holds the action factories by key and creates a fresh action for each lookup; add throws for
 * malformed, empty or duplicate registrations.
 */
#include "api/ActionRegistry.h"

#include <stdexcept>

namespace velmora {

void ActionRegistry::add(const std::string& key, ActionFactory factory)
{
    const auto dot = key.find('.');
    // The key must have exactly one dot, so "vn" and "vn.file.get" are both refused.
    if (dot == std::string::npos || key.find('.', dot + 1) != std::string::npos)
        throw std::logic_error("action key is not namespace.object: " + key);
    if (!factory)
        throw std::logic_error("action registered without a factory: " + key);
    if (!m_factories.emplace(key, std::move(factory)).second)
        throw std::logic_error("action registered twice: " + key);
}

bool ActionRegistry::contains(const std::string& key) const
{
    return m_factories.find(key) != m_factories.end();
}

std::unique_ptr<Action> ActionRegistry::create(const std::string& key) const
{
    const auto found = m_factories.find(key);
    // Each call runs the factory anew, so no two requests share an action object.
    return found == m_factories.end() ? nullptr : found->second();
}

bool ActionRegistry::isReservedNamespace(std::string_view actionNamespace)
{
    return actionNamespace == "vn" || actionNamespace == "sys";
}

}  // namespace velmora
