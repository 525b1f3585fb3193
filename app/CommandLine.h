#pragma once

namespace velmora {

// Exit statuses of the command line.
enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,  // the command could not do its work (a port in use, an unwritable file)
    kExitUsage = 2,    // the command was given something it cannot take
};

// velmoradesk set|get|serve|plugin ...; returns the process exit status.
int runCommandLine(int argc, char** argv);

}  // namespace velmora
