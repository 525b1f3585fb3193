#pragma once

namespace velmora {

// The desktop program is a program of its own, velmoradesk-desktop beside velmoradesk: the
// toolkit and the web view it needs cost some 40 MB of memory and start-up time, which the
// server and the other commands must not pay.

// velmoradesk with no command, or with only --profile-dir DIR: the desktop program. Other
// arguments are left to the command line.
bool isDesktopInvocation(int argc, char** argv);

// Replaces this process with the desktop program, handing on the arguments. Returns only
// when that fails, with the exit status to end with (the reason is on stderr).
int startDesktopProgram(int argc, char** argv);

}  // namespace velmora
