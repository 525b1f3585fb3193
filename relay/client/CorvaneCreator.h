#pragma once

namespace velmora::relay {

class ICorvaneSdk;
class ICorvaneSelector;

// The two entry points of the relay client library.
class CorvaneCreator {
public:
    // The process's one client; the same object on every call.
    static ICorvaneSdk* CreateSingletonSdk();
    // A new selector, freed with Release(1); null when none can be made.
    static ICorvaneSelector* CreateSelector();
};

}  // namespace velmora::relay
