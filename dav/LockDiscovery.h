#pragma once

#include "dav/LockTable.h"

#include <string>
#include <vector>

namespace velmora {

// The lockdiscovery property: what clients are told of the locks on a resource.
class LockDiscovery {
public:
    // "<D:lockdiscovery>" with one activelock per lock ("<D:lockdiscovery/>" for none), for
    // a document that binds the prefix "D" to "DAV:".
    static std::string xml(const std::vector<ActiveLock>& locks);
};

}  // namespace velmora
