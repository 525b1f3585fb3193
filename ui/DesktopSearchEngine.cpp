/*
 * Provides the machine's desktop search engine. It counts as available when its query program is
 * an executable file in some PATH folder. Registration keeps no state: it hands back a fixed
 * cookie, and unregistering does nothing.
 */
#include "ui/DesktopSearchEngine.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace velmora::ui {

namespace {

constexpr const char* kQueryProgram = "recollq";
// The engine keeps no registration of its own; the cookie only says that there is one.
constexpr std::int32_t kRegisteredCookie = 1;

// Walks the colon-separated PATH, or "/usr/bin:/bin" when PATH is unset, and tests each folder for
// an executable file. Empty entries are skipped rather than taken as the current folder: "/a::/b"
// tests "/a" and "/b" only. The loop condition "start <= size" still visits a last segment after a
// trailing colon. The loop ends once start passes size + 1.
bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

class SystemSearchEngine final : public DesktopSearchEngine {
public:
    bool available() override { return onPath(kQueryProgram); }
    std::int32_t registerComponent() override { return kRegisteredCookie; }
    void unregisterComponent() override {}
};

}  // namespace

std::unique_ptr<DesktopSearchEngine> DesktopSearchEngine::system()
{
    return std::make_unique<SystemSearchEngine>();
}

}  // namespace velmora::ui
