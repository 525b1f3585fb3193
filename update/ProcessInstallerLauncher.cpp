/*
 * Starts a downloaded installer as a detached process: it adds owner read and execute permission
 * to the file, then spawns it in a new session with the current environment, logging each failure
 * and the child's process number on success.
 */
#include "update/ProcessInstallerLauncher.h"

#include "core/AppLog.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>

extern char** environ;

namespace velmora {

bool ProcessInstallerLauncher::start(const std::string& installerPath)
{
    struct stat status {};
    // Masking st_mode with 07777 drops the file-type bits that chmod does not take and keeps the
    // existing permission bits; for example 0100644 becomes 0644, then 0744 once owner read and
    // execute are added.
    if (::stat(installerPath.c_str(), &status) != 0
        || ::chmod(installerPath.c_str(), (status.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0) {
        AppLog::instance().write(kLogNormal, "Update: cannot make %s executable: %s", installerPath.c_str(),
                                 std::strerror(errno));
        return false;
    }
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string program = installerPath;
    char* arguments[] = {program.data(), nullptr};
    pid_t child = 0;
    // posix_spawn reports a failed exec too, so success means the installer runs.
    const int error = ::posix_spawn(&child, installerPath.c_str(), nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        AppLog::instance().write(kLogNormal, "Update: cannot start %s: %s", installerPath.c_str(), std::strerror(error));
        return false;
    }
    AppLog::instance().write(kLogNormal, "Update: started %s (process %d)", installerPath.c_str(), static_cast<int>(child));
    return true;
}

}  // namespace velmora
