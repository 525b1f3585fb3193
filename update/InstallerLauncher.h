#pragma once
// Starts a downloaded installer. The update dialog calls it through this interface so that
// tests can see what would be started.

#include <string>

namespace velmora {

class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    // True when the installer process started.
    [[nodiscard]] virtual bool start(const std::string& installerPath) = 0;
};

}  // namespace velmora
