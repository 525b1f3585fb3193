#pragma once

#include <cstdint>
#include <memory>

namespace velmora::ui {

// The desktop search engine as the settings page uses it: whether it is there, and the
// registration of this program with it (the cookie is kept in the profile's GDS_ID).
class DesktopSearchEngine {
public:
    virtual ~DesktopSearchEngine() = default;
    [[nodiscard]] virtual bool available() = 0;
    [[nodiscard]] virtual std::int32_t registerComponent() = 0;
    virtual void unregisterComponent() = 0;

    // The engine of this machine: available when its query program is on the PATH.
    static std::unique_ptr<DesktopSearchEngine> system();
};

}  // namespace velmora::ui
