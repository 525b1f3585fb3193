#include "dav/CHttp_PROPFIND.h"

#include "core/Text.h"
#include "dav/BodyText.h"
#include "dav/XmlScan.h"
#include "dav/LockTable.h"
#include "dav/Multistatus.h"
#include "http/HttpConnection.h"
#include "http/ResponseWriter.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace velmora {

namespace {

// The one look at each entry a listing takes. Symbolic links are followed, so a link
// shows as what it names; false for what cannot be read and for anything that is neither
// a regular file nor a folder.
bool readFileInfo(int directory, const char* name, DavFileInfo& info)
{
    struct statx status {};
    if (::statx(directory, name, AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &status) !=
        0)
        return false;
    if (!S_ISREG(status.stx_mode) && !S_ISDIR(status.stx_mode))
        return false;
    info.isCollection = S_ISDIR(status.stx_mode);
    info.size = static_cast<std::int64_t>(status.stx_size);
    info.modifiedNanoseconds = status.stx_mtime.tv_sec * 1000000000LL + status.stx_mtime.tv_nsec;
    info.createdSeconds = (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime.tv_sec : status.stx_mtime.tv_sec;
    return true;
}

struct Child {
    std::string name;
    DavFileInfo info;
};

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// The entries of folder in name order, without "." and "..".
bool readChildren(const std::string& folder, std::vector<Child>& children, std::size_t& nameBytes)
{
    const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(folder.c_str()));
    if (!directory)
        return false;
    const int descriptor = ::dirfd(directory.get());
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == "auth")
            continue;
        Child child{std::string(name), {}};
        if (!readFileInfo(descriptor, entry->d_name, child.info))
            continue;
        nameBytes += name.size();
        children.push_back(std::move(child));
    }
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
    return true;
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string lastSegment(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void CHttp_PROPFIND::execute(PathTarget& target)
{
    // The public site is browsed through the web interface only.
    if (request().publicSite) {
        answer(404);
        return;
    }
    if (!authorizeDav(target, DavAccess::Read))
        return;
    // The properties asked for do not change the answer, but a body that is no XML at all
    // is the client's mistake and is told as such.
    std::string body;
    if (readBodyText(connection(), kMaxBodyBytes, body) == BodyTextResult::Broken
        || (body.find_first_not_of(" \t\r\n") != std::string::npos && !xmlscan::isWellFormed(body))) {
        answer(400);
        return;
    }
    // Targets that name nothing on the disk (the web API endpoints) have nothing to list.
    if (target.localPath.empty()) {
        answer(404);
        return;
    }
    const bool namesFolder = target.localPath.back() == '/';
    if (!namesFolder) {
        struct stat status {};
        if (::stat(target.localPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            redirectToFolder(target);
            return;
        }
    }
    const std::string* depthHeader = request().header("depth");
    const bool listChildren = namesFolder && depthHeader != nullptr && text::parseDecimal(*depthHeader) != 0;

    std::string document = collectEntries(target, listChildren);
    if (document.empty()) {
        answer(404);
        return;
    }
    response().contentLength = static_cast<std::int64_t>(document.size());
    response().body = std::move(document);
    setCharset(response(), "utf-8");
    setContentType(response(), "text/xml");
    answer(207);
}

void CHttp_PROPFIND::redirectToFolder(const PathTarget& target)
{
    const std::string* host = request().header("host");
    const std::string location = encodeHref("http://" + (host ? *host : std::string()) + target.givenPath + "/");
    setHeader("Location", response(), location);
    setBody("<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n"
            "<HTML><HEAD>\n"
            "<TITLE>301 Moved Permanently</TITLE>\n"
            "</HEAD><BODY>\n"
            "<H1>Moved Permanently</H1>\n"
            "The document has moved <A HREF=\"" +
                location +
                "\">here</A>.<P>\n"
                "</BODY></HTML>",
            response());
    answer(301);
}

std::string CHttp_PROPFIND::collectEntries(const PathTarget& target, bool listChildren)
{
    const std::string path = withoutTrailingSlashes(target.localPath);
    const std::string& href = target.givenPath;
    DavFileInfo self;
    if (!readFileInfo(AT_FDCWD, path.c_str(), self))
        return {};
    if (!listChildren) {
        // The target alone, found by its own name: one named "auth" is never shown.
        if (lastSegment(path) == "auth")
            return {};
        Multistatus document(Multistatus::estimate(1, href.size()));
        document.addEntry(href, lastSegment(path), self, lockDiscovery(path));
        return document.finish();
    }
    std::vector<Child> children;
    std::size_t nameBytes = 0;
    // An unreadable folder has nothing to show, not even itself.
    if (!self.isCollection || !readChildren(path, children, nameBytes))
        return {};
    const std::string base = href.empty() || href.back() != '/' ? href + "/" : href;
    Multistatus document(Multistatus::estimate(children.size() + 1, (children.size() + 1) * (base.size() + 1) + nameBytes));
    document.addEntry(base, {}, self, lockDiscovery(path));
    std::string childHref = base;
    std::string childPath = path == "/" ? path : path + "/";
    const std::size_t folderLength = childPath.size();
    for (const Child& child : children) {
        childHref.resize(base.size());
        childHref += child.name;
        childPath.resize(folderLength);
        childPath += child.name;
        document.addEntry(childHref, child.name, child.info, lockDiscovery(childPath));
    }
    return document.finish();
}

std::string CHttp_PROPFIND::lockDiscovery(const std::string& path)
{
    // Most listings meet no lock at all; they ask the table once, not once per entry.
    if (!m_locksChecked) {
        m_anyLocks = lockTable() != nullptr && lockTable()->size() > 0;
        m_locksChecked = true;
    }
    return m_anyLocks ? lockDiscoveryFor(path) : std::string();
}

}  // namespace velmora
