/*
 * Decides whether velmoradesk was started as the desktop program and, if so, replaces the process
 * with velmoradesk-desktop from the executable's own folder, handing on every argument after
 * argv[0].
 */
#include "app/DesktopLauncher.h"

#include "core/AppPaths.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmora {

// True when every argument is --profile-dir VALUE or --profile-dir=..., and also when there are
// none; a bare --profile-dir at the very end makes it false.
bool isDesktopInvocation(int argc, char** argv)
{
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--profile-dir") == 0 && index + 1 < argc)
            ++index;
        else if (std::strncmp(argv[index], "--profile-dir=", 14) != 0)
            return false;
    }
    return true;
}

int startDesktopProgram(int argc, char** argv)
{
    const std::string program = AppPaths::executableFolder() + "/velmoradesk-desktop";
    std::vector<char*> arguments{const_cast<char*>(program.c_str())};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    arguments.push_back(nullptr);
    ::execv(program.c_str(), arguments.data());
    // execv returns only on failure. errno is saved before the stream writes can change it; ENOENT
    // gives status 2 and any other error gives 126.
    const int error = errno;
    if (error == ENOENT) {
        std::cerr << "velmoradesk: the desktop program is not installed (" << program
                  << "); the commands are listed by velmoradesk --help\n";
        return 2;
    }
    std::cerr << "velmoradesk: cannot start the desktop program " << program << ": " << std::strerror(error) << "\n";
    return 126;
}

}  // namespace velmora
