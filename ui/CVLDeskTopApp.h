#pragma once

#include <cstdint>
#include <string>

namespace velmora::ui {

class UpdateService;

// The desktop program: one copy per profile, sign-up when no account is set, the update
// check, then the main window until the user quits.
class CVLDeskTopApp {
public:
    struct Options {
        std::string profileDir;  // empty: the user's profile folder
        std::uint16_t localPort = 8080;
    };

    CVLDeskTopApp(Options options, UpdateService& updates);

    // Runs the whole program on this thread; returns the process exit status.
    int run(int& argc, char**& argv);

private:
    Options m_options;
    UpdateService& m_updates;
};

// The desktop program's entry: [--profile-dir DIR], other arguments are left to the toolkit.
int runDesktop(int argc, char** argv);

}  // namespace velmora::ui
