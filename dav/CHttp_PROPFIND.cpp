#include "dav/CHttp_PROPFIND.h"

#include "core/Text.h"
#include "dav/DeadPropertyStore.h"
#include "dav/LockTable.h"
#include "dav/Multistatus.h"
#include "dav/XmlReader.h"
#include "http/HttpConnection.h"
#include "http/MetadataNames.h"
#include "http/ResponseWriter.h"
#include "http/PathTarget.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <vector>

namespace velmora {

namespace {

using Query = CHttp_PROPFIND::Query;

// The propfind document: exactly one of allprop, propname and prop. No body at all asks
// for allprop.
std::optional<Query> readQuery(std::string_view body)
{
    Query query;
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return query;
    const auto root = XmlReader(body).read();
    if (!root || !root->isDav("propfind"))
        return std::nullopt;
    int kinds = 0;
    for (const XmlNode& child : root->children) {
        if (child.isDav("allprop")) {
            query.kind = Query::Kind::AllProperties;
            ++kinds;
        } else if (child.isDav("propname")) {
            query.kind = Query::Kind::Names;
            ++kinds;
        } else if (child.isDav("prop")) {
            query.kind = Query::Kind::Listed;
            ++kinds;
            for (const XmlNode& property : child.children) {
                if (!property.isText)
                    query.names.push_back({property.ns, property.name});
            }
        }
    }
    if (kinds != 1)
        return std::nullopt;
    return query;
}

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
    info.device = makedev(status.stx_dev_major, status.stx_dev_minor);  // as stat's st_dev
    return true;
}

struct Child {
    std::string name;
    DavFileInfo info;
};

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// Names a listing never shows: the web interface's "auth", and the bookkeeping files of
// desktop clients and of the property store, which the server never serves.
bool isHiddenName(std::string_view name)
{
    return name == "auth" || isDesktopMetadataName(name);
}

// The entries of folder in name order, without "." and "..".
bool readChildren(const std::string& folder, std::vector<Child>& children, std::size_t& nameBytes)
{
    const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(folder.c_str()));
    if (!directory)
        return false;
    const int descriptor = ::dirfd(directory.get());
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || isHiddenName(name))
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

std::string lastSegment(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<DavQuota> quotaOf(const std::string& folder)
{
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0)
        return std::nullopt;
    const auto unit = static_cast<std::int64_t>(status.f_frsize);
    return DavQuota{static_cast<std::int64_t>(status.f_bavail) * unit,
                    static_cast<std::int64_t>(status.f_blocks - status.f_bfree) * unit};
}

bool asksForQuota(const Query& query)
{
    return std::any_of(query.names.begin(), query.names.end(), [](const PropertyName& name) {
        return name.ns == kDavNamespace && (name.name == "quota-available-bytes" || name.name == "quota-used-bytes");
    });
}

bool asksForDeadProperties(const Query& query)
{
    return query.kind != Query::Kind::Listed ||
           std::any_of(query.names.begin(), query.names.end(),
                       [](const PropertyName& name) { return !Multistatus::isLiveProperty(name); });
}

}  // namespace

void CHttp_PROPFIND::execute(PathTarget& target)
{
    // The public site is browsed through the web interface only.
    if (request().publicSite) {
        refuse(404, "no WebDAV on the public site");
        return;
    }
    if (!authorizeDav(target, DavAccess::Read))
        return;
    std::string body;
    if (!readXmlBody(kMaxBodyBytes, body))
        return;
    const auto query = readQuery(body);
    if (!query) {
        refuse(400, "body is not a propfind document");
        return;
    }
    m_query = *query;
    // What the query asks for is the same for every entry.
    m_readDeadProperties = asksForDeadProperties(m_query);
    m_quotaAsked = asksForQuota(m_query);
    // Targets that name nothing on the disk (the web API endpoints) have nothing to list.
    if (target.localPath.empty() || isDesktopMetadataName(lastSegment(withoutTrailingSlashes(target.localPath)))) {
        refuse(404, "nothing to describe");
        return;
    }
    struct stat status {};
    const bool isFolder = ::stat(target.localPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    if (!isFolder && target.localPath.back() == '/') {
        refuse(404, "no such folder");
        return;
    }
    const std::string* depthHeader = request().header("depth");
    const bool listChildren = isFolder && depthHeader != nullptr && text::parseDecimal(*depthHeader) != 0;

    std::string document = collectEntries(target, listChildren);
    if (document.empty()) {
        refuse(404, "no such file or folder");
        return;
    }
    response().contentLength = static_cast<std::int64_t>(document.size());
    response().body = std::move(document);
    setCharset(response(), "utf-8");
    setContentType(response(), "text/xml");
    answer(207);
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
        addEntry(document, href, path, lastSegment(path), self);
        return document.finish();
    }
    std::vector<Child> children;
    std::size_t nameBytes = 0;
    // An unreadable folder has nothing to show, not even itself.
    if (!self.isCollection || !readChildren(path, children, nameBytes))
        return {};
    const std::string base = href.empty() || href.back() != '/' ? href + "/" : href;
    Multistatus document(Multistatus::estimate(children.size() + 1, (children.size() + 1) * (base.size() + 1) + nameBytes));
    addEntry(document, base, path, {}, self);
    // Most folders hold nothing with dead properties; their members are not asked one by one.
    m_readDeadProperties =
        m_readDeadProperties && DeadPropertyStore::instance().membersMayHaveProperties(path, self.device);
    std::string childHref = base;
    std::string childPath = path == "/" ? path : path + "/";
    const std::size_t folderLength = childPath.size();
    for (const Child& child : children) {
        childHref.resize(base.size());
        childHref += child.name;
        childPath.resize(folderLength);
        childPath += child.name;
        addEntry(document, childHref, childPath, child.name, child.info);
    }
    return document.finish();
}

void CHttp_PROPFIND::addEntry(Multistatus& document, const std::string& href, const std::string& path,
                              const std::string& name, const DavFileInfo& info)
{
    const std::string locks = lockDiscovery(path);
    std::vector<DeadProperty> dead;
    if (m_readDeadProperties)
        dead = DeadPropertyStore::instance().list(path, info.device);
    switch (m_query.kind) {
    case Query::Kind::AllProperties: {
        std::string deadXml;
        for (const DeadProperty& property : dead)
            deadXml += property.xml;
        document.addEntry(href, name, info, locks, deadXml);
        return;
    }
    case Query::Kind::Names: document.addNameEntry(href, info, dead); return;
    case Query::Kind::Listed: {
        Multistatus::Extras extras;
        extras.lockDiscovery = locks;
        extras.dead = &dead;
        if (info.isCollection && m_quotaAsked)
            extras.quota = quotaOf(path);
        document.addSelectedEntry(href, name, info, m_query.names, extras);
        return;
    }
    }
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
