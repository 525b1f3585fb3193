/*
 * Hands out the process-wide client, a function-local static that is built once on the first call
 * and destroyed at exit. Selectors are made with a non-throwing new, so an allocation failure
 * gives null.
 */
#include "relay/client/CorvaneCreator.h"

#include "relay/client/CorvaneSdk.h"
#include "relay/client/CorvaneSelector.h"

#include <new>

namespace velmora::relay {

ICorvaneSdk* CorvaneCreator::CreateSingletonSdk()
{
    static CorvaneSdk instance;
    return &instance;
}

ICorvaneSelector* CorvaneCreator::CreateSelector()
{
    return new (std::nothrow) CorvaneSelector();
}

}  // namespace velmora::relay
