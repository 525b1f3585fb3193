#pragma once

#include "api/Action.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// The built-in actions by key "namespace.object" ("vn.file", "sys.info"). Filled once at
// wiring time, before the dispatcher that holds it serves a request, and only read
// afterwards, so lookups need no lock.
class ActionRegistry {
public:
    // Throws std::logic_error for a key already taken, a key that is not
    // "namespace.object", or an empty factory: all of them are wiring mistakes.
    void add(const std::string& key, ActionFactory factory);

    bool contains(const std::string& key) const;
    // A fresh action for the key, or nullptr when none is registered.
    std::unique_ptr<Action> create(const std::string& key) const;

    // The namespaces of the program's own actions. An unknown object in them is refused
    // outright, so a plug-in can never answer in their place.
    static bool isReservedNamespace(std::string_view actionNamespace);

private:
    std::map<std::string, ActionFactory, std::less<>> m_factories;
};

}  // namespace velmora
