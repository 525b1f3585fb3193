#pragma once
// Where the updater reads and writes, and how it reaches the update server.

#include "update/DownloadRequest.h"

#include <string>

namespace velmora {

class AppPaths;

struct UpdateSettings {
    // The program's own description, beside the program file.
    std::string versionFile;
    // Where the published description is downloaded (as "new-version.ini") before it is
    // read. The program's folder is not writable once installed, so this is the profile
    // folder.
    std::string workFolder;
    // Where the installer and the additional file land: the system's temporary folder.
    std::string downloadFolder;
    std::string caFile;  // empty: the system's certificate store
    ProxyAccess access = ProxyAccess::System;
    std::string proxyName;

    // The program's version.ini, the profile folder and the temporary folder ($TMPDIR,
    // else /tmp).
    static UpdateSettings forProgram(const AppPaths& paths);
};

}  // namespace velmora
