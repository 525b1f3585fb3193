#pragma once

namespace velmora {

// velmoradesk update-check [--profile-dir DIR] [--version-file FILE] [--ca-file FILE]:
// compares the program's version.ini with the published one and prints what it finds.
// Returns the process exit status.
int runUpdateCheckCommand(int argc, char** argv);

}  // namespace velmora
