#pragma once

#include <string>

namespace velmora {
struct Profile;
}

namespace velmora::ui {

// The update check as the desktop program uses it: once at start-up, with its dialog,
// and from the main window's background thread.
class UpdateService {
public:
    // End code of checkAtStartup when an installer has been started; the program then ends.
    static constexpr int kInstallerStarted = 2;

    virtual ~UpdateService() = default;
    // Runs the update dialog on the user-interface thread; returns its end code.
    virtual int checkAtStartup(const Profile& profile, const std::string& programFolder) = 0;
    // Runs on the background thread; true when an update is available.
    virtual bool checkDaily(const std::string& programFolder) = 0;
};

// Finds no update: for the window logic's tests, which must not reach any server.
class NoUpdateService final : public UpdateService {
public:
    int checkAtStartup(const Profile&, const std::string&) override { return 0; }
    bool checkDaily(const std::string&) override { return false; }
};

}  // namespace velmora::ui
