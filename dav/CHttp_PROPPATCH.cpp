/*
 * Runs a PROPPATCH on one existing file or folder, which must not bear a desktop metadata name.
 * The propertyupdate body becomes instructions in document order, and each is sorted into a kind.
 * Every instruction is checked before anything changes. If all pass, the file times are set first
 * and the dead properties are then applied to DeadPropertyStore in one batch; when that batch
 * fails, the times taken by stat beforehand are put back. Any failure turns the remaining 200
 * statuses into 424, and the answer is always 207.
 */
#include "dav/CHttp_PROPPATCH.h"

#include "core/Text.h"
#include "dav/DeadPropertyStore.h"
#include "dav/Multistatus.h"
#include "dav/XmlReader.h"
#include "http/FileError.h"
#include "http/HttpConnection.h"
#include "http/HttpDate.h"
#include "http/MetadataNames.h"
#include "http/ResponseWriter.h"
#include "http/PathTarget.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace velmora {

namespace {

constexpr std::string_view kWindowsNamespace = "urn:schemas-microsoft-com:";

// One property of the request, in document order.
struct Instruction {
    // Points into the parsed root node, so the instructions are valid only while execute still
    // holds that root.
    const XmlNode* element;
    bool set;
};

// Windows-namespace properties are never stored; only the two Win32 time names can change the
// file, and the others simply read as OK.
enum class Kind { Dead, Windows, ModificationTime, Protected };

// The namespace test comes first, so a Windows property is never sorted as live or dead. Protected
// covers every live property except getlastmodified.
Kind kindOf(const XmlNode& element)
{
    if (element.ns == kWindowsNamespace)
        return Kind::Windows;
    if (element.isDav("getlastmodified"))
        return Kind::ModificationTime;
    if (Multistatus::isLiveProperty({element.ns, element.name}))
        return Kind::Protected;
    return Kind::Dead;
}

// The set and remove instructions of a propertyupdate document; none when the body is not
// one.
std::optional<std::vector<Instruction>> readInstructions(const XmlNode& root)
{
    // Children other than set and remove, children of those that are not prop, and text nodes are
    // skipped. A set followed by a remove of the same name yields two instructions, in that order.
    if (!root.isDav("propertyupdate"))
        return std::nullopt;
    std::vector<Instruction> instructions;
    for (const XmlNode& action : root.children) {
        const bool set = action.isDav("set");
        if (!set && !action.isDav("remove"))
            continue;
        for (const XmlNode& prop : action.children) {
            if (!prop.isDav("prop"))
                continue;
            for (const XmlNode& property : prop.children) {
                if (!property.isText)
                    instructions.push_back({&property, set});
            }
        }
    }
    return instructions;
}

// The time of a property holding an HTTP date, or none.
std::optional<std::time_t> dateOf(const XmlNode& element)
{
    // parseHttpDate reports an unreadable date as -1.
    const std::time_t seconds = parseHttpDate(text::trim(element.textContent()));
    return seconds == -1 ? std::nullopt : std::optional<std::time_t>(seconds);
}

// Always reports Win32CreationTime and Win32LastModifiedTime as OK, whatever was sent.
std::string fixedDocument(const std::string& href)
{
    // The separators of two tabs and two blanks are what clients have always received.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\t\t  <D:multistatus xmlns:D=\"DAV:\" "
           "xmlns:ns1=\"urn:schemas-microsoft-com:\" xmlns:ns0=\"DAV:\">\t\t  <D:response>\t\t  <D:href>" +
           encodeHref(href) +
           "</D:href><D:propstat><D:prop><ns1:Win32CreationTime/><ns1:Win32LastModifiedTime/></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
}

// Any status not listed, such as 500, reads "Internal Server Error".
const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 424: return "Failed Dependency";
    case 507: return "Insufficient Storage";
    default: return "Internal Server Error";
    }
}

// One response with a propstat per status, properties in request order within each.
std::string statusDocument(const std::string& href, const std::vector<Instruction>& instructions,
                           const std::vector<int>& statuses)
{
    // The std::map orders propstats by ascending status. With statuses {200, 403, 200} for A, B
    // and C, the document has a 200 propstat holding A and C, then a 403 propstat holding B. Only
    // names are written, never values.
    std::map<int, std::string> groups;
    for (std::size_t index = 0; index < instructions.size(); ++index) {
        XmlNode name;
        name.ns = instructions[index].element->ns;
        name.name = instructions[index].element->name;
        appendXml(name, groups[statuses[index]]);
    }
    std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
                           "<D:href>" +
                           encodeHref(href) + "</D:href>";
    for (const auto& [status, properties] : groups) {
        document += "<D:propstat><D:prop>" + properties + "</D:prop><D:status>HTTP/1.1 " + std::to_string(status) +
                    " " + reasonPhrase(status) + "</D:status></D:propstat>";
    }
    document += "</D:response></D:multistatus>";
    return document;
}

}  // namespace

void CHttp_PROPPATCH::execute(PathTarget& target)
{
    if (!authorizeDav(target, DavAccess::Write))
        return;
    std::string body;
    if (!readXmlBody(kMaxBodyBytes, body))
        return;
    const std::string path = withoutTrailingSlashes(target.localPath);
    struct stat status {};
    // The stat result keeps the times from before any change, which the rollback needs.
    if (path.empty() || isDesktopMetadataName(path.substr(path.rfind('/') + 1)) || ::stat(path.c_str(), &status) != 0) {
        refuse(404, "no such file");
        return;
    }
    std::vector<Instruction> instructions;
    std::optional<XmlNode> root;
    // A body that is empty or only whitespace leaves no instructions. windowsOnly then stays true,
    // so the fixed document is sent.
    if (body.find_first_not_of(" \t\r\n") != std::string::npos) {
        root = XmlReader(body).read();
        auto read = root ? readInstructions(*root) : std::nullopt;
        if (!read) {
            refuse(400, "body is not a propertyupdate document");
            return;
        }
        instructions = std::move(*read);
    }

    // Everything is checked before anything changes.
    std::vector<int> statuses(instructions.size(), 200);
    // Index 0 is the access time and index 1 the modification time. UTIME_OMIT leaves a time
    // untouched.
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    std::vector<DeadPropertyStore::Change> changes;
    std::vector<std::size_t> changeOf;  // instruction index of each change
    bool failed = false;
    bool windowsOnly = true;
    for (std::size_t index = 0; index < instructions.size(); ++index) {
        const auto& [element, set] = instructions[index];
        const Kind kind = kindOf(*element);
        windowsOnly = windowsOnly && kind == Kind::Windows;
        // getlastmodified may be set but not removed; every other live property is read-only.
        if (kind == Kind::Protected || (kind == Kind::ModificationTime && !set)) {
            statuses[index] = 403;
        } else if (kind == Kind::Dead) {
            // An empty xml means removal. A set keeps the whole element, value included.
            DeadPropertyStore::Change change{{element->ns, element->name}, std::nullopt};
            if (set) {
                change.xml.emplace();
                appendXml(*element, *change.xml);
            }
            changes.push_back(std::move(change));
            changeOf.push_back(index);
        } else if (set && (kind == Kind::ModificationTime || element->name == "Win32LastModifiedTime" ||
                           element->name == "Win32LastAccessTime")) {
            // An unreadable Win32 time keeps status 200 and changes nothing, while an unreadable
            // getlastmodified gets 409.
            const auto date = dateOf(*element);
            // Clients have always been told that a time they sent was set, readable or not.
            if (!date && kind == Kind::ModificationTime)
                statuses[index] = 409;
            else if (date)
                times[element->name == "Win32LastAccessTime" ? 0 : 1] = {*date, 0};
        }
        failed = failed || statuses[index] != 200;
    }

    // The times change only once no instruction has failed. If utimensat fails, the answer is a
    // file error and no dead property is touched.
    if (!failed && (times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT)) {
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
            answerFileError(statusForErrno(errno));
            return;
        }
    }
    if (!failed && !changes.empty()) {
        const auto applied = DeadPropertyStore::instance().apply(path, changes);
        if (applied.error) {
            // All or nothing: the times go back as well.
            const timespec before[2] = {status.st_atim, status.st_mtim};
            if (times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT)
                ::utimensat(AT_FDCWD, path.c_str(), before, 0);
            const int errorStatus = statusForFileError(applied.error).status;
            for (std::size_t change = 0; change < changes.size(); ++change) {
                // A failedChange past the end of the batch marks every change with the error;
                // otherwise only the named change is marked.
                if (applied.failedChange == change || applied.failedChange >= changes.size())
                    statuses[changeOf[change]] = errorStatus;
            }
            failed = true;
        }
    }
    // The properties that had passed become 424, since none of the request took effect.
    if (failed) {
        for (int& outcome : statuses) {
            if (outcome == 200)
                outcome = 424;
        }
        response().refusal = "a property could not be changed";
    }

    // A request made only of Windows properties, or an empty one, gets the fixed document as
    // text/html.
    setBody(windowsOnly ? fixedDocument(target.givenPath) : statusDocument(target.givenPath, instructions, statuses),
            response());
    setCharset(response(), "utf-8");
    setContentType(response(), windowsOnly ? "text/html" : "text/xml");
    answer(207);
}

}  // namespace velmora
