/*
 * Stores dead properties in one sidecar file per folder, read whole into a map from member name to
 * property list and written back whole. read, replace and forget start from locate, which turns a
 * path into its folder and member name (an existing folder is its own member "."). replace and
 * forget then change the map and hand it to writeFolder. writeFolder writes a temporary file and
 * renames it over the sidecar, or deletes the sidecar once no member has properties. Nothing is
 * kept between calls.
 */
#include "dav/SidecarProperties.h"

#include "core/Text.h"
#include "http/SecureRandom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace velmora {

namespace {

constexpr std::string_view kSelf = ".";

// Fields of a line are separated by spaces and lines by line ends; none may hold either.
bool escapedInField(unsigned char byte)
{
    return byte == ' ' || byte == '\n' || byte == '\r';
}

void appendField(std::string& out, std::string_view field)
{
    text::appendPercentEscaped(out, field, escapedInField);
}

// A damaged field is read as it stands rather than dropped.
std::string fieldText(std::string_view field)
{
    return text::percentUnescape(field).value_or(std::string(field));
}

bool isFolder(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

}  // namespace

// Decided by stat at call time, so a path that does not exist yet counts as a file. For example,
// "/srv/a/b.txt" gives {"/srv/a", "b.txt"}, "/b.txt" gives {"/", "b.txt"}, and the folder "/srv/a"
// gives {"/srv/a", "."}.
std::pair<std::string, std::string> SidecarProperties::locate(const std::string& path)
{
    if (isFolder(path))
        return {path, std::string(kSelf)};
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

SidecarProperties::FolderProperties SidecarProperties::readFolder(const std::string& folder)
{
    FolderProperties members;
    // A missing or unreadable sidecar yields an empty map, because the failed stream ends the loop
    // at once.
    std::ifstream file(folder + "/" + std::string(kFileName), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        std::string_view rest = line;
        std::string_view fields[4];
        bool complete = true;
        // The first three fields each end at a space and the fourth takes the rest of the line.
        // For example, "b.txt DAV: x <x/>" gives member "b.txt", namespace "DAV:", name "x" and
        // xml "<x/>". A line with fewer than three spaces is not complete.
        for (int index = 0; index < 4; ++index) {
            const std::size_t blank = index < 3 ? rest.find(' ') : rest.size();
            if (blank == std::string_view::npos) {
                complete = false;
                break;
            }
            fields[index] = rest.substr(0, blank);
            rest.remove_prefix(index < 3 ? blank + 1 : blank);
        }
        // Incomplete lines and properties with an empty local name are skipped. Repeated lines for
        // one member add up in file order.
        if (!complete || fields[2].empty())
            continue;
        members[fieldText(fields[0])].push_back(
            {{fieldText(fields[1]), fieldText(fields[2])}, fieldText(fields[3])});
    }
    return members;
}

std::error_code SidecarProperties::writeFolder(const std::string& folder, const FolderProperties& members)
{
    const std::string sidecar = folder + "/" + std::string(kFileName);
    std::string content;
    for (const auto& [member, properties] : members) {
        for (const DeadProperty& property : properties) {
            appendField(content, member);
            content += ' ';
            appendField(content, property.key.ns);
            content += ' ';
            appendField(content, property.key.name);
            content += ' ';
            appendField(content, property.xml);
            content += '\n';
        }
    }
    // Nothing left to keep: the sidecar goes, and one that is already absent counts as success.
    if (content.empty()) {
        if (::unlink(sidecar.c_str()) != 0 && errno != ENOENT)
            return lastError();
        return {};
    }
    // The temporary name is a desktop-metadata name as well, so it is never listed either.
    const std::string temporary = sidecar + "." + SecureRandom::code(8);
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor < 0)
        return lastError();
    std::error_code error;
    // A short write continues where it stopped, and EINTR retries the same write.
    for (std::size_t written = 0; written < content.size() && !error;) {
        const ssize_t got = ::write(descriptor, content.data() + written, content.size() - written);
        if (got < 0 && errno != EINTR)
            error = lastError();
        else if (got > 0)
            written += static_cast<std::size_t>(got);
    }
    // A failed close counts as a failed write, so an unflushed file is never renamed over the
    // sidecar.
    if (::close(descriptor) != 0 && !error)
        error = lastError();
    if (!error && ::rename(temporary.c_str(), sidecar.c_str()) != 0)
        error = lastError();
    // On any failure the temporary file is removed and the old sidecar is left as it was.
    if (error)
        ::unlink(temporary.c_str());
    return error;
}

std::error_code SidecarProperties::read(const std::string& path, std::vector<DeadProperty>& properties)
{
    const auto [folder, member] = locate(path);
    FolderProperties members = readFolder(folder);
    const auto found = members.find(member);
    // Any path always succeeds: an absent or unreadable sidecar reads as no properties.
    properties = found == members.end() ? std::vector<DeadProperty>{} : std::move(found->second);
    return {};
}

std::error_code SidecarProperties::replace(const std::string& path, const std::vector<DeadProperty>& properties)
{
    const auto [folder, member] = locate(path);
    FolderProperties members = readFolder(folder);
    // An empty set for a member that has no entry changes nothing, so the sidecar is not
    // rewritten.
    if (properties.empty()) {
        if (members.erase(member) == 0)
            return {};
    } else {
        members[member] = properties;
    }
    return writeFolder(folder, members);
}

void SidecarProperties::forget(const std::string& path)
{
    // A folder's own entry is inside it and goes or moves with it.
    const auto [folder, member] = locate(path);
    if (member == kSelf)
        return;
    FolderProperties members = readFolder(folder);
    // The sidecar is rewritten only when the member had an entry. A write failure is ignored,
    // since forget is best effort.
    if (members.erase(member) != 0)
        (void)writeFolder(folder, members);
}

bool SidecarProperties::travelsWithResource(const std::string& path)
{
    // True only for a path that is an existing folder at the time of the call.
    return locate(path).second == kSelf;
}

}  // namespace velmora
