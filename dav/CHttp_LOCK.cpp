/*
 * Grants or refreshes WebDAV write locks. execute checks write access and that a lock table
 * exists, then reads the XML body. An empty body goes to refreshLock; otherwise readLockInfo
 * parses the lockinfo, Depth is validated, and LockTable::acquire is asked for the lock before a
 * missing target is created as an empty file. Grant and refresh both answer through
 * answerWithLock, and only a new lock carries the Lock-Token header.
 */
#include "dav/CHttp_LOCK.h"

#include "core/Text.h"
#include "dav/DeadPropertyStore.h"
#include "dav/LockDiscovery.h"
#include "dav/LockTable.h"
#include "dav/Multistatus.h"
#include "dav/XmlReader.h"
#include "http/FileError.h"
#include "http/HttpConnection.h"
#include "http/MetadataNames.h"
#include "http/ResponseWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace velmora {

namespace {

// The parsed lockinfo: readLockInfo only accepts a document that names a scope, so the default is
// always overwritten; ownerXml holds the owner element's children written back out, and is empty
// when no owner was sent.
struct LockInfo {
    LockScope scope = LockScope::Exclusive;
    std::string ownerXml;
};

// The lockinfo document: a lockscope of exclusive or shared and a locktype of write are
// required; the owner is kept as the client wrote it, to be handed back in every
// lockdiscovery.
std::optional<LockInfo> readLockInfo(std::string_view body)
{
    const auto root = XmlReader(body).read();
    if (!root || !root->isDav("lockinfo"))
        return std::nullopt;
    LockInfo info;
    bool haveScope = false;
    bool haveType = false;
    for (const XmlNode& child : root->children) {
        if (child.isDav("lockscope")) {
            const XmlNode* scope = child.firstElement();
            if (scope == nullptr || (!scope->isDav("exclusive") && !scope->isDav("shared")))
                return std::nullopt;
            info.scope = scope->name == "exclusive" ? LockScope::Exclusive : LockScope::Shared;
            haveScope = true;
        } else if (child.isDav("locktype")) {
            const XmlNode* type = child.firstElement();
            if (type == nullptr || !type->isDav("write"))
                return std::nullopt;
            haveType = true;
        } else if (child.isDav("owner")) {
            for (const XmlNode& part : child.children)
                appendXml(part, info.ownerXml);
        }
    }
    if (!haveScope || !haveType)
        return std::nullopt;
    return info;
}

}  // namespace

void CHttp_LOCK::execute(PathTarget& target)
{
    if (!authorizeDav(target, DavAccess::Write))
        return;
    LockTable* locks = lockTable();
    if (locks == nullptr) {
        refuse(501, "no lock table");
        return;
    }
    std::string body;
    // The body is read before the target is checked, so an oversized body gets 413 even when the
    // target names no file.
    if (!readXmlBody(kMaxBodyBytes, body))
        return;
    if (target.localPath.empty()) {
        refuse(403, "target names no file");
        return;
    }
    // A body of only whitespace counts as empty and means a refresh.
    if (text::trim(body).empty()) {
        refreshLock(target);
        return;
    }
    const auto info = readLockInfo(body);
    const std::string* depthHeader = request().header("depth");
    // Depth is trimmed and lowercased, so " Infinity " passes as "infinity"; a missing header
    // means infinity, while "1" is refused.
    const std::string depth = depthHeader ? text::toLower(text::trim(*depthHeader)) : "infinity";
    if (!info || (depth != "0" && depth != "infinity")) {
        response().refusal = info ? "depth neither 0 nor infinity" : "body is not a lockinfo document";
        answer(400);
        return;
    }

    LockTable::Request wanted;
    wanted.path = target.localPath;
    wanted.href = encodeHref(target.givenPath);
    wanted.scope = info->scope;
    wanted.depth = depth == "0" ? LockDepth::Zero : LockDepth::Infinity;
    wanted.ownerXml = info->ownerXml;
    wanted.timeoutSeconds = LockTable::timeoutFor(request().header("timeout"));

    const std::string path = LockTable::keyFor(target.localPath);
    struct stat status {};
    const bool existed = ::stat(path.c_str(), &status) == 0;
    if (!existed && target.localPath.back() == '/') {
        refuse(409, "no such folder");
        return;
    }
    const auto granted = locks->acquire(wanted);
    if (!granted) {
        refuse(423, "conflicting lock");
        return;
    }
    // Desktop bookkeeping files are accepted and dropped: the client gets its lock, so its
    // usual lock, write, unlock sequence succeeds, but nothing appears on the disk.
    if (existed || isDesktopMetadataName(path.substr(path.rfind('/') + 1))) {
        answerWithLock(200, *granted, TokenHeader::Send);
        return;
    }
    // Created only once the lock is held, so no other client can take the new name first.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // EEXIST means the name appeared between the stat and this open; it is then treated as an
    // existing resource and answered 200, with nothing reported as created.
    if (descriptor < 0 && errno != EEXIST) {
        // errno is turned into the answer before release runs, so no later call can overwrite it;
        // the lock is dropped because no resource was made under it.
        const FileErrorAnswer failure = statusForErrno(errno, FileRole::NewResourceParent);
        locks->release(path, granted->token);
        answerFileError(failure);
        return;
    }
    if (descriptor >= 0) {
        ::close(descriptor);
        DeadPropertyStore::instance().created(path);
    }
    answerWithLock(descriptor >= 0 ? 201 : 200, *granted, TokenHeader::Send);
}

void CHttp_LOCK::refreshLock(const PathTarget& target)
{
    // An empty body without If carries no token naming which lock to refresh, so it is 400 rather
    // than 412.
    if (request().header("if") == nullptr) {
        refuse(400, "refresh without If header");
        return;
    }
    const std::int64_t timeout = LockTable::timeoutFor(request().header("timeout"));
    // Tokens are tried in the If header's order, and the first one that refresh accepts for this
    // path answers.
    for (const std::string& token : submittedLockTokens()) {
        if (const auto refreshed = lockTable()->refresh(target.localPath, token, timeout)) {
            answerWithLock(200, *refreshed, TokenHeader::Omit);
            return;
        }
    }
    refuse(412, "no lock of the submitted tokens");
}

void CHttp_LOCK::answerWithLock(int status, const ActiveLock& lock, TokenHeader tokenHeader)
{
    setBody("<?xml version=\"1.0\" encoding=\"utf-8\"?><D:prop xmlns:D=\"DAV:\">" + LockDiscovery::xml({lock}) +
                "</D:prop>",
            response());
    if (tokenHeader == TokenHeader::Send)
        setHeader("Lock-Token", response(), "<" + lock.token + ">");
    setCharset(response(), "utf-8");
    setContentType(response(), "text/xml");
    answer(status);
}

}  // namespace velmora
