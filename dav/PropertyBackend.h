#pragma once

#include "dav/DeadProperty.h"

#include <string>
#include <system_error>
#include <vector>

namespace velmora {

// Where the dead properties of files and folders are kept. Paths name the resource
// (without a trailing "/").
class PropertyBackend {
public:
    virtual ~PropertyBackend() = default;

    // The properties of path, in no particular order; none is not an error.
    virtual std::error_code read(const std::string& path, std::vector<DeadProperty>& properties) = 0;

    // Makes properties the whole set of path: all of them or, on failure, none of the
    // change.
    virtual std::error_code replace(const std::string& path, const std::vector<DeadProperty>& properties) = 0;

    // Drops what is kept for path apart from the resource itself: called when path was
    // removed or renamed away, or is new and must not inherit anything. Best effort.
    virtual void forget(const std::string& path) = 0;

    // Whether the properties live with the resource itself and travel with it when it is
    // renamed (and vanish with it when it is removed).
    virtual bool travelsWithResource(const std::string& path) = 0;
};

}  // namespace velmora
