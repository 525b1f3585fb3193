#pragma once
// Starts a downloaded installer as a process of its own, which goes on running after the
// program has ended.

#include "update/InstallerLauncher.h"

namespace velmora {

// Makes the file executable for its owner and runs it in a new session, with the
// program's environment, so that closing the program's terminal or session does not end
// the installer.
class ProcessInstallerLauncher final : public InstallerLauncher {
public:
    [[nodiscard]] bool start(const std::string& installerPath) override;
};

}  // namespace velmora
