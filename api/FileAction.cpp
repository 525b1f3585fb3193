/*
 * Serves the node's files for the "vn.file" action. handle finds the target and redirects a folder
 * named without its trailing slash. It then hands "get" to get, which authorizes, swaps a folder
 * for its index or web interface page and streams the file through sendFile. "getList" goes to
 * getList, which authorizes and builds the listing through list, listFolder or listMappings.
 * targetOf either reuses the GET handler's resolved target or parses the "path" query; its
 * refusals travel in the response's status and refusal until refusedAsDecided turns them into the
 * action's result. serveResolvedTarget enters at sendFile or list for callers that have settled
 * access themselves.
 */
#include "api/FileAction.h"

#include "api/ByteRange.h"
#include "core/AccessLogger.h"
#include "core/Text.h"
#include "http/AccessPolicy.h"
#include "http/EntityTag.h"
#include "http/FileError.h"
#include "http/HttpDate.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/MetadataNames.h"
#include "http/MimeTypes.h"
#include "http/OutputStream.h"
#include "http/PathTarget.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"
#include "http/UploadProgressTable.h"
#include "http/UpnpAccessWindow.h"
#include "http/WebInterfacePage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

namespace velmora {

namespace {

// Answers up to this size are read whole and written with their head.
constexpr std::int64_t kSmallAnswerBytes = 64 * 1024;

// A plain substring test: the pattern may match anywhere in the text, not only at its start.
bool contains(const std::string& text, const char* pattern)
{
    return text.find(pattern) != std::string::npos;
}

// The web interface's login page, which every node answers with its own page.
constexpr const char* kLoginPage = "/MyStorage/login.html";

// Only the first occurrence is removed; a later repeat of the pattern stays, and text without it
// is left unchanged.
void removeFirst(std::string& text, const std::string& pattern)
{
    if (const auto at = text.find(pattern); at != std::string::npos)
        text.erase(at, pattern.size());
}

// Formats a modification time in UTC, for example 0 as "1970-01-01 00:00:00"; gmtime_r writes into
// the local fields, so concurrent listings share no result buffer.
std::string utcDateTime(std::time_t time)
{
    std::tm fields{};
    gmtime_r(&time, &fields);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

// Orders names as the listing always has: by their lower-cased UTF-16 code units.
struct ListingKeyLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const { return a < b; }
};

// The name is lower-cased before it is widened to UTF-16, so "B.txt" sorts between "a.txt" and
// "c.txt" instead of before both.
std::u16string listingKey(const std::string& name)
{
    return text::utf8ToUtf16(text::toLower(name));
}

// The attachment file name: spaces as "%20", and nothing that could end the quoted value.
std::string dispositionName(const std::string& name)
{
    std::string quoted;
    // Every byte is copied as is except the three; for example a b"c becomes a%20b%22c. Bytes of
    // multi-byte UTF-8 characters are never one of the three, so such names pass through
    // unchanged.
    for (const char c : name) {
        if (c == ' ')
            quoted += "%20";
        else if (c == '"')
            quoted += "%22";
        else if (c == '\\')
            quoted += "%5C";
        else
            quoted += c;
    }
    return quoted;
}

}  // namespace

std::string FileAction::formatSizeText(std::uint64_t size)
{
    char text[32];
    // Each step truncates: 999999 gives "999KB", 1500000 gives "1MB", 999999999 gives "999MB" and
    // 3400000000 gives "3GB".
    const std::uint64_t mega = size / 1000000;
    if (mega >= 1000)
        std::snprintf(text, sizeof text, "%" PRIu64 "GB", mega / 1000);
    else if (mega >= 1)
        std::snprintf(text, sizeof text, "%" PRIu64 "MB", mega);
    else if (size / 1000 >= 1)
        std::snprintf(text, sizeof text, "%" PRIu64 "KB", size / 1000);
    else
        std::snprintf(text, sizeof text, "%" PRIu64 "Byte", size);
    return text;
}

ActionResult FileAction::handle(const HttpRequest& request, HttpResponse& response)
{
    // Only "get" and "getList" are served; any other method gets the generic unknown-method
    // answer.
    const std::string& method = request.actionMethod;
    if (method != "get" && method != "getList")
        return ActionResult::unknownMethod();
    ServerParams& params = serverParams();

    // targetOf either fills the target or leaves the refusal in the response, which
    // refusedAsDecided then reports.
    PathTarget target;
    if (!targetOf(request, response, target))
        return refusedAsDecided(response);
    // Links and redirects show the address the client used, without the public folder the
    // public site puts in front of it.
    std::string path = target.givenPath;
    if (request.publicSite) {
        removeFirst(target.path, "/public_html");
        removeFirst(path, "/public_html");
    }
    // With UPnP on, a request whose Referer names the login page renews the UPnP access window; no
    // other header is looked at.
    if (params.numericParam("UPnP") == 1) {
        if (const std::string* referer = request.header("referer"); referer && contains(*referer, "/MyStorage/login.html"))
            UpnpAccessWindow::instance().touch();
    }
    // A folder named without its trailing "/" is redirected, so that relative links of its
    // page resolve inside it.
    const bool namedWithoutSlash = !target.isRoot && !target.givenPath.empty() && target.givenPath.back() != '/';
    // Redirects when the parse saw no folder but the disk has one, or when a folder was named
    // without its slash. The root and an empty given path are never redirected, and a failing stat
    // leaves the request to get or getList.
    struct stat status{};
    if ((!target.isFolder || namedWithoutSlash) && ::stat(target.localPath.c_str(), &status) == 0
        && S_ISDIR(status.st_mode)) {
        redirectToFolder(request, response, path);
        return ActionResult::answered(301);
    }
    return method == "get" ? get(request, response, target) : getList(request, response, target);
}

bool FileAction::targetOf(const HttpRequest& request, HttpResponse& response, PathTarget& target)
{
    // Sets the refusal on the response and yields false, so each refusing branch can return it
    // directly.
    const auto refuse = [&response](int status, const char* reason) {
        response.status = status;
        response.refusal = reason;
        return false;
    };
    const ServerParams& params = serverParams();
    const MappingTable& table = params.mappingsFor(request.publicSite);
    std::string path;
    if (requestTarget() != nullptr) {
        // The GET handler's own target, already parsed and resolved (the common entry has
        // refused what it could not map); only the web interface's login page is named
        // differently.
        target = *requestTarget();
        if (!contains(target.givenPath, kLoginPage)) {
            // A non-drive target whose mapping name is a web API endpoint is reported as Unmapped,
            // so it gets 404 instead of being served as a file.
            const bool endpoint = !target.isDrivePath && isWebApiEndpoint(target.mappingName);
            return resolvedTarget(response, endpoint ? ResolveResult::Unmapped : ResolveResult::Mapped);
        }
        path = target.givenPath;
    } else {
        path = request.param("path");
        if (path.empty())
            return refuse(400, "no path");
        // ".." is refused anywhere in the query path, even inside a name such as "a..b".
        if (contains(path, ".."))
            return refuse(400, "path climbs out of its folder");
    }
    // The login page is the web interface's page of the node.
    std::string named;
    std::size_t from = 0;
    // Each occurrence of the login page's path is replaced by "/", so "/x/MyStorage/login.html"
    // becomes "/x/", the folder that get answers with its page.
    for (auto at = path.find(kLoginPage); at != std::string::npos; at = path.find(kLoginPage, from)) {
        named.append(path, from, at - from);
        named += '/';
        from = at + std::string_view(kLoginPage).size();
    }
    named.append(path, from);
    // The path is parsed for the request's site and then resolved against that site's mapping
    // table; an unparsable path is 404.
    if (parseForSite(named, request.publicSite, target) == ParseResult::Refused)
        return refuse(404, "path unparsable");
    return resolvedTarget(response, resolvePath(table, target));
}

bool FileAction::resolvedTarget(HttpResponse& response, ResolveResult resolved)
{
    if (resolved == ResolveResult::Mapped)
        return true;
    // Forbidden gives 403; every other result that is not Mapped gives 404.
    response.status = resolved == ResolveResult::Forbidden ? 403 : 404;
    response.refusal = resolved == ResolveResult::Forbidden ? "target not mapped or outside its folder"
                                                            : "web API endpoint is no file";
    return false;
}

ActionResult FileAction::refusedAsDecided(const HttpResponse& response)
{
    // The access policy answers a browser's navigation with the sign-in page: a refusal
    // whose body goes out with it.
    if (!response.body.empty())
        return ActionResult::answered(response.status);
    return ActionResult::refused(response.status, response.refusal);
}

bool FileAction::authorizeFor(const HttpRequest& request, HttpResponse& response, const PathTarget& target,
                              Operation operation)
{
    ServerParams& params = serverParams();
    const AccessGrant grant = authorize(params, request, response, areaOf(params, target, operation), operation);
    // An anonymous grant leaves the answer as it is; a grant won by any named identity marks it
    // private.
    if (grant && grant.identity != Identity::Anonymous)
        markPrivate();
    return static_cast<bool>(grant);
}

void FileAction::redirectToFolder(const HttpRequest& request, HttpResponse& response, const std::string& path)
{
    const std::string* host = request.header("host");
    // The Location always uses http and the client's Host header, and has no host part when that
    // header is missing; the path is URL-encoded and gets its trailing slash.
    const std::string location = "http://" + (host ? *host : std::string()) + text::encodeUrlPath(path) + "/";
    response.status = 301;
    setHeader("Location", response, location);
    // The body is a small HTML page linking to the new location, which is escaped for XML so that
    // a quote in it cannot end the attribute.
    setBody("<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<HTML><HEAD>\n<TITLE>301 Moved Permanently</TITLE>\n"
            "</HEAD><BODY>\n<H1>Moved Permanently</H1>\nThe document has moved <A HREF=\""
                + text::escapeXml(location) + "\">here</A>.<P>\n</BODY></HTML>",
            response);
    setDefaultHeaders(response);
}

ActionResult FileAction::get(const HttpRequest& request, HttpResponse& response, PathTarget& target)
{
    ServerParams& params = serverParams();
    if (!authorizeFor(request, response, target, Operation::Read))
        return refusedAsDecided(response);
    const bool sharePublic = params.numericParam("SharePublic") != 0;

    std::string trailer;
    // A folder is answered with a page instead of a listing, and the page's local path replaces
    // the folder's before sending.
    if (target.isFolder) {
        const MappingTable& table = params.mappingsFor(request.publicSite);
        PathTarget page = target;
        bool withScript = true;
        int useDesktopSearch = 0;
        // The public site with SharePublic on and the private site get the web interface's main
        // page with the script block. A public site without SharePublic gets the folder's own
        // index page, with no script.
        if (request.publicSite && sharePublic) {
            page.mappingName = ".auth";
            page.rest = "/main.html";
        } else if (request.publicSite) {
            page.mappingName = "public_html";
            page.rest = target.rest + "index.htm";
            withScript = false;
        } else {
            page.mappingName = ".auth";
            page.rest = "/main.html";
            // Only the private site passes the desktop-search setting to the page's script.
            useDesktopSearch = static_cast<int>(params.numericParam("usegdsktps"));
        }
        page.isFolder = false;
        page.isDrivePath = false;
        // The page is resolved like any other target, so an unmapped page is 404 rather than a
        // listing.
        if (resolvePath(table, page) != ResolveResult::Mapped)
            return ActionResult::refused(404, "index page not mapped");
        if (withScript) {
            WebInterfacePage::Script script;
            script.node = request.nodeName;
            script.path = target.path;
            script.serverAddress = params.serverAddress();
            script.useDesktopSearch = useDesktopSearch;
            trailer = WebInterfacePage::scriptTrailer(script);
            // The block says where the page is and for whom; a stored copy would show again
            // after signing out, and would keep an old server address.
            setHeader("Cache-Control", response, "no-store");
        } else if (::access(page.localPath.c_str(), F_OK) != 0) {
            page.localPath += 'l';  // "index.htm" falls back to "index.html"
        }
        // From here on the page stands in for the folder, so the metadata check and sendFile see
        // the page's local path.
        target = page;
    }

    // Named by its local path: a drive path has no rest, and its desktop-metadata files
    // (the dead-property sidecar among them) stay as unreadable as through a mapping.
    if (isDesktopMetadataName(target.localPath.substr(target.localPath.rfind('/') + 1)))
        return ActionResult::answered();
    return sendFile(request, response, target.localPath, trailer);
}

ActionResult FileAction::sendFile(const HttpRequest& request, HttpResponse& response, const std::string& localPath,
                                  const std::string& trailer)
{
    // A path containing ".progb" is answered with that path's upload progress as plain text; the
    // file itself is never opened.
    if (contains(localPath, ".progb")) {
        const std::string progress = std::to_string(UploadProgressTable::instance().getUploadProgress(localPath));
        response.status = 200;
        setContentType(response, "text/plain");
        response.contentLength = static_cast<std::int64_t>(progress.size());
        if (sendHead(response))
            writeBody(response, progress);
        return ActionResult::answered(200);
    }
    // HEAD answers as GET does but downloads nothing.
    // The line is only built when the access log is on.
    AccessLogger& accessLog = AccessLogger::instance();
    // Paths containing "/auth/" and HEAD requests are left out of the access log.
    if (accessLog.isOpen() && !contains(localPath, "/auth/") && request.method != MethodCode::Head)
        accessLog.write("[Downloaded] " + localPath);

    // Type, size and times all come from fstat on the opened descriptor, so they describe the file
    // actually read even if the path changes meanwhile.
    const int file = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status{};
    if (file < 0 || ::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        // An open failure maps its errno to a status; a folder or any other non-regular file gives
        // 404.
        const FileErrorAnswer failure = file < 0 ? statusForErrno(errno) : FileErrorAnswer{404, "not a file"};
        if (file >= 0)
            ::close(file);
        return ActionResult::refused(failure.status, failure.reason);
    }

    setContentType(response, mimeTypeFor(localPath));
    setHeader("Last-Modified", response, formatHttpDate(status.st_mtime));
    setHeader("ETag", response,
              entityTagOf(status));
    setHeader("Accept-Ranges", response, "bytes");
    if (request.param("disposition") == "download") {
        // The download name is the last path component, escaped by dispositionName.
        const std::string name = localPath.substr(localPath.rfind('/') + 1);
        setHeader("Content-Disposition", response, "attachment; filename=\"" + dispositionName(name) + "\"");
    }

    // A page with a script block appended is always sent whole.
    const ByteRange range =
        trailer.empty() ? ByteRange::parse(request.header("range"), status.st_size) : ByteRange{ByteRange::Kind::Whole, 0, status.st_size};
    // first and length start as the whole file; a partial range replaces them and the status
    // becomes 206.
    std::int64_t first = 0;
    std::int64_t length = status.st_size;
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        ::close(file);
        response.status = 416;
        response.refusal = "range not satisfiable";
        setHeader("Content-Range", response, "bytes */" + std::to_string(status.st_size));
        response.contentLength = 0;
        sendHead(response);
        return ActionResult::answered(416);
    }
    if (range.kind == ByteRange::Kind::Partial) {
        first = range.first;
        length = range.length;
        response.status = 206;
        // The last byte is inclusive: first 100 and length 50 of a 1000-byte file give "bytes
        // 100-149/1000".
        setHeader("Content-Range", response, "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1)
                                                 + "/" + std::to_string(status.st_size));
    }
    // The trailer counts toward the declared length and so toward the small-answer choice; a
    // partial answer never has a trailer.
    response.contentLength = length + static_cast<std::int64_t>(trailer.size());
    if (response.contentLength <= kSmallAnswerBytes) {
        // A small file goes out with its head in one write: the file is read straight in
        // behind the composed head, so its bytes are copied once. The buffer is not
        // cleared first, as a string's would be: every byte of it is written before it is
        // sent.
        setDefaultHeaders(response);
        std::string head;
        head.reserve(256);
        appendHeadLines(head, "1.1", response);
        const std::size_t bodyAt = head.size();
        const std::size_t answerSize = bodyAt + static_cast<std::size_t>(length) + trailer.size();
        // make_unique_for_overwrite leaves the bytes uninitialized. The head, the file's bytes and
        // the trailer together fill all answerSize of them.
        const auto answer = std::make_unique_for_overwrite<char[]>(answerSize);
        std::memcpy(answer.get(), head.data(), bodyAt);
        std::int64_t got = 0;
        errno = 0;  // a file that shrank ends the loop without an error of its own
        while (got < length) {
            // pread reads at an explicit offset, so the descriptor's position never matters, and a
            // short read goes on from first + got.
            const ssize_t read =
                ::pread(file, answer.get() + bodyAt + got, static_cast<std::size_t>(length - got), first + got);
            if (read <= 0)
                break;
            got += read;
        }
        // A read that returned 0 before reaching length leaves errno at 0 and is reported as EIO.
        const int readError = got < length ? (errno != 0 ? errno : EIO) : 0;
        ::close(file);
        // A short read refuses the request before anything is sent, so the client never gets a
        // truncated body under a 200 head.
        if (got < length) {
            const FileErrorAnswer failure = statusForErrno(readError);
            return ActionResult::refused(failure.status, failure.reason);
        }
        std::memcpy(answer.get() + bodyAt + length, trailer.data(), trailer.size());
        sendComposed(response, std::string_view(answer.get(), answerSize));
        return ActionResult::answered(response.status);
    }
    // holdOutput brackets the head, the file and the trailer for large answers.
    response.stream->holdOutput(true);
    const bool headWritten = sendHead(response);
    // The trailer is written only when the head went out and the stream sent the whole range.
    // Otherwise the answer keeps the status already set.
    if (headWritten && response.stream->sendFile(file, first, length) == length && !trailer.empty())
        writeBody(response, trailer);
    response.stream->holdOutput(false);
    ::close(file);
    return ActionResult::answered(response.status);
}

ActionResult FileAction::getList(const HttpRequest& request, HttpResponse& response, PathTarget& target)
{
    if (!authorizeFor(request, response, target, Operation::List))
        return refusedAsDecided(response);
    return list(request, response, target);
}

ActionResult FileAction::serveResolvedTarget(const HttpRequest& request, HttpResponse& response,
                                             const PathTarget& target)
{
    // No authorization happens here; a folder is listed rather than answered with a page.
    if (target.isFolder)
        return list(request, response, target);
    return sendFile(request, response, target.localPath, {});
}

ActionResult FileAction::list(const HttpRequest& request, HttpResponse& response, const PathTarget& target)
{
    if (!target.isFolder)
        return ActionResult::refused(400, "listing of a file");

    auto info = std::make_unique<Element>("info");
    auto items = std::make_unique<Element>("items");
    items->makeArray();
    std::int32_t count = 0;
    // The root lists the mapped folders only on the private site; a public site's root is listed
    // as an ordinary folder.
    if (target.isRoot && !request.publicSite) {
        count = listMappings(*items);
    } else {
        count = listFolder(target, *items);
        // A folder that cannot be opened is 404; an empty one gives a count of 0.
        if (count < 0)
            return ActionResult::refused(404, "folder missing");
    }
    // All items go in a single page, so page and pages are both 1 and allitems is the item count.
    info->appendNew("page", std::int32_t{1});
    info->appendNew("pages", std::int32_t{1});
    info->appendNew("allitems", count);
    document().root().appendChild(std::move(info));
    document().root().appendChild(std::move(items));
    answerWithDocument(response);
    return ActionResult::answered();
}

std::int32_t FileAction::listFolder(const PathTarget& target, Element& items)
{
    DIR* folder = ::opendir(target.localPath.c_str());
    if (!folder)
        return -1;
    struct Entry {
        std::string name;
        struct stat status;
    };
    // Folders and files are kept in separate maps, so every folder is emitted before any file,
    // each group in listing-key order.
    std::map<std::u16string, Entry, ListingKeyLess> folders;
    std::map<std::u16string, Entry, ListingKeyLess> files;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // Desktop bookkeeping files and the WebDAV property store's files are never served,
        // so they are not listed either.
        if (name == "." || name == ".." || isDesktopMetadataName(name))
            continue;
        struct stat status{};
        // fstatat with flag 0 follows symbolic links, so a link to a folder is listed as a folder
        // and a link to a file as a file.
        if (::fstatat(::dirfd(folder), entry->d_name, &status, 0) != 0)
            continue;  // a dangling link
        if (S_ISDIR(status.st_mode))
            folders.emplace(listingKey(name), Entry{name, status});
        else if (S_ISREG(status.st_mode))
            files.emplace(listingKey(name), Entry{name, status});
        // Sockets, pipes and devices are no content of a folder.
    }
    ::closedir(folder);

    auto emit = [&](const Entry& entry, bool isFolder) {
        Element& item = items.appendNew("item");
        // href joins the listed folder's path with the entry name, while displaypath is that
        // folder's path, the same for every item.
        item.appendNew("href", text::encodeUrlPath(target.path + entry.name));
        item.appendNew("displaypath", target.path, TextEscaping::Unicode);
        item.appendNew("name", entry.name, TextEscaping::Unicode);
        item.appendNew("displayname", std::string());
        Element& prop = item.appendNew("prop");
        prop.appendNew("contenttype", std::string(isFolder ? std::string_view("httpd/unix-directory") : mimeTypeFor(entry.name)));
        prop.appendNew("datetime", utcDateTime(entry.status.st_mtime));
        // A folder's size always reads "0Byte"; a file's is formatted by formatSizeText.
        prop.appendNew("size", formatSizeText(isFolder ? 0 : static_cast<std::uint64_t>(entry.status.st_size)));
    };
    for (const auto& [key, entry] : folders)
        emit(entry, true);
    for (const auto& [key, entry] : files)
        emit(entry, false);
    return static_cast<std::int32_t>(folders.size() + files.size());
}

std::int32_t FileAction::listMappings(Element& items)
{
    std::map<std::u16string, DirectoryItem, ListingKeyLess> mappings;
    // The root listing draws on the full mapping table, skipping the root mapping, ".auth" and
    // hidden entries.
    for (const auto& item : serverParams().fullMappings().entries()) {
        if (item.name == "/" || item.name == ".auth" || item.isHidden())
            continue;
        mappings.emplace(listingKey(item.name), item);
    }
    for (const auto& [key, mapping] : mappings) {
        const std::string displayPath = "/" + mapping.name;
        Element& item = items.appendNew("item");
        item.appendNew("displaypath", displayPath);
        item.appendNew("href", text::encodeUrlPath(displayPath));
        item.appendNew("name", mapping.name, TextEscaping::Unicode);
        item.appendNew("displayname", mapping.displayname);
        // Mapping items carry only a content type, with no date or size.
        item.appendNew("prop").appendNew("contenttype", std::string("httpd/unix-directory"));
    }
    return static_cast<std::int32_t>(mappings.size());
}

}  // namespace velmora
