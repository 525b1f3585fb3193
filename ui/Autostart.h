#pragma once

#include <string>

namespace velmora::ui {

// The entry that starts the program when the user logs in:
// $XDG_CONFIG_HOME/autostart/velmoradesk.desktop (~/.config/... when unset).
class Autostart {
public:
    // configHome empty: the user's configuration folder.
    explicit Autostart(std::string programPath, std::string configHome = {});

    const std::string& entryPath() const { return m_entryPath; }
    bool installed() const;
    // Writes the entry, replacing any existing one; false when it cannot be written.
    bool install() const;
    // Removes the entry when it is a plain file; a link or folder placed there by the
    // user is left alone.
    void remove() const;
    // install() when on, remove() when off.
    void apply(bool on) const;

private:
    std::string m_programPath;
    std::string m_entryPath;
};

}  // namespace velmora::ui
