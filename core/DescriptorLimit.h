#pragma once

#include <cstddef>

namespace velmora {

// The process's limit of open descriptors. Most systems start programs with a soft limit of
// 1024 and allow far more; a server holding thousands of connections raises it.
class DescriptorLimit {
public:
    // Raises the soft limit to the hard one (once per process); the soft limit in force.
    static std::size_t raise();
};

}  // namespace velmora
