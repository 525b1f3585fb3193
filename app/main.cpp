/*
 * Starts the desktop program for a desktop invocation, otherwise runs a command.
 */
#include "app/CommandLine.h"
#include "app/DesktopLauncher.h"

int main(int argc, char** argv)
{
    if (velmora::isDesktopInvocation(argc, argv))
        return velmora::startDesktopProgram(argc, argv);
    return velmora::runCommandLine(argc, argv);
}
