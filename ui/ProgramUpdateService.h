#pragma once

#include "ui/UpdateService.h"
#include "update/UpdateSettings.h"

namespace velmora::ui {

// The updater as the desktop program runs it: the update dialog in a GTK window at
// start-up, and one check of the published version for the main window's daily thread.
class ProgramUpdateService final : public UpdateService {
public:
    explicit ProgramUpdateService(UpdateSettings settings) : m_settings(std::move(settings)) {}

    int checkAtStartup(const Profile& profile, const std::string& programFolder) override;
    bool checkDaily(const std::string& programFolder) override;

private:
    UpdateSettings m_settings;
};

}  // namespace velmora::ui
