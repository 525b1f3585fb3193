/*
 * Manages the per-user autostart entry that starts the program at login. The constructor fixes the
 * entry path once. install writes the whole entry to a side file and renames it into place, and
 * remove deletes the entry only when it is a regular file.
 */
#include "ui/Autostart.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::ui {

namespace {

std::string userConfigHome()
{
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored. If HOME is unset too, the result is "/.config".
    if (configured && configured[0] == '/')
        return configured;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

}  // namespace

Autostart::Autostart(std::string programPath, std::string configHome)
    : m_programPath(std::move(programPath))
    , m_entryPath((configHome.empty() ? userConfigHome() : configHome) + "/autostart/velmoradesk.desktop")
{
}

bool Autostart::installed() const
{
    struct stat info {};
    // lstat does not follow links, so a link at the path counts as not installed.
    return ::lstat(m_entryPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool Autostart::install() const
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(m_entryPath).parent_path(), error);
    const std::string temporary = m_entryPath + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        // Exec takes the path quoted, so a folder with blanks works.
        out << "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=VelmoraDesk\n"
               "Comment=Publishes your folders to browsers and WebDAV clients\n"
               "Exec=\"" << m_programPath << "\"\n"
               "Icon=velmoradesk\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n";
        if (!out.flush())
            return false;
    }
    // The rename replaces any old entry in one step, so a reader never sees a half-written entry.
    std::filesystem::rename(temporary, m_entryPath, error);
    return !error;
}

void Autostart::remove() const
{
    if (installed())
        ::unlink(m_entryPath.c_str());
}

void Autostart::apply(bool on) const
{
    if (on)
        install();
    else
        remove();
}

}  // namespace velmora::ui
