/*
 * Handles the web interface's POST to a folder. A multipart/form-data body stores each file part
 * in the folder, and a form-urlencoded body deletes the files its "eid" fields name. execute
 * checks write access, picks the branch from Content-Type and reads the outcome from
 * response().status. uploadFiles streams each part through MultipartReader into an UploadFile and
 * reports progress to UploadProgressTable under one key for the whole request.
 */
#include "dav/CHttp_POST.h"

#include "core/AccessLogger.h"
#include "core/Text.h"
#include "dav/MultipartReader.h"
#include "dav/UploadFile.h"
#include "dav/UploadNames.h"
#include "http/FileError.h"
#include "http/HttpConnection.h"
#include "http/PercentDecoding.h"
#include "http/RequestBody.h"
#include "http/ResponseWriter.h"
#include "http/UploadProgressTable.h"

#include <unistd.h>

#include <algorithm>

namespace velmora {

// The search runs on a lowercased copy so "Boundary=" matches too, and the value is cut from the
// original at that offset, keeping its case: "boundary=\"a;b\"" gives "a;b", "boundary=xyz;
// charset=utf-8" gives "xyz", and an unclosed quote or no parameter gives empty.
std::string multipartBoundary(const std::string& contentType)
{
    static constexpr std::string_view kParameter = "boundary=";
    const std::size_t found = text::toLower(contentType).find(kParameter);
    if (found == std::string::npos)
        return {};
    std::string value = contentType.substr(found + kParameter.size());
    if (!value.empty() && value.front() == '"') {
        const std::size_t closing = value.find('"', 1);
        return closing == std::string::npos ? std::string() : value.substr(1, closing - 1);
    }
    // No boundary character is ";", so one ends the parameter.
    return text::trimRight(value.substr(0, value.find(';')));
}

// filename="a.txt" gives File "a.txt"; an unquoted value, or a closing quote missing before the
// line's "\r", gives Malformed; filename="" gives File with an empty name, which uploadFiles
// skips.
PartFileName partFileName(const std::string& head)
{
    static constexpr std::string_view kParameter = "filename=";
    const std::size_t found = text::toLower(head).find(kParameter);
    if (found == std::string::npos)
        return {PartFileName::Kind::NotAFile, {}};
    const std::size_t start = found + kParameter.size();
    if (start >= head.size() || (head[start] != '"' && head[start] != '\''))
        return {PartFileName::Kind::Malformed, {}};
    const std::size_t closing = head.find(head[start], start + 1);
    const std::size_t lineEnd = head.find('\r', start);
    if (closing == std::string::npos || (lineEnd != std::string::npos && closing > lineEnd))
        return {PartFileName::Kind::Malformed, {}};
    return {PartFileName::Kind::File, head.substr(start + 1, closing - start - 1)};
}

void CHttp_POST::execute(PathTarget& target)
{
    if (!checkAccess(target)) {
        setDefaultHeaders(response());
        return;
    }
    // "do" and "@action" targets have no folder to store into.
    if (target.localPath.empty())
        return;
    const std::string* contentType = request().header("content-type");
    if (contentType == nullptr)
        return;
    const std::string folder = uploadFolderOf(target.localPath);
    if (text::containsIgnoreCase(*contentType, "multipart/form-data")) {
        const std::string boundary = multipartBoundary(*contentType);
        if (boundary.empty()) {
            // Without its boundary no part can be found: the files sent would be lost.
            response().status = 400;
            response().refusal = "multipart body without a boundary";
        } else {
            uploadFiles(folder, boundary);
        }
    } else if (text::containsIgnoreCase(*contentType, "application/x-www-form-urlencoded") &&
               (connection().bodyRemaining() != 0 || connection().chunked())) {
        // Reached only when a body is pending, by remaining length or chunked framing, so an empty
        // form never reaches the deletion.
        deleteNamedFiles(folder);
    }
    // A failure is the answer itself; only a success is followed by the folder's listing.
    if (response().status < 200 || response().status >= 300)
        setDefaultHeaders(response());
}

bool CHttp_POST::checkAccess(const PathTarget& target)
{
    return authorizeDav(target, DavAccess::Write);
}

void CHttp_POST::uploadFiles(const std::string& folder, const std::string& boundary)
{
    RequestBody body(connection());
    // The reader pulls body bytes through RequestBody on demand, and each chunk of content is
    // handed to the callback and written as it arrives.
    MultipartReader reader(boundary, [&body](char* out, std::size_t max) { return body.read(out, max); });
    std::string progressKey;
    std::int64_t written = 0;

    for (;;) {
        std::string head;
        const MultipartReader::Next next = reader.nextPart(head);
        if (next == MultipartReader::Next::End)
            break;
        if (next != MultipartReader::Next::Part) {
            response().status = 400;
            return;
        }
        const PartFileName named = partFileName(head);
        if (named.kind != PartFileName::Kind::File) {
            // Every part must be a file; a plain field or a name that cannot be read ends
            // the upload, keeping the files stored so far.
            response().status = 500;
            return;
        }
        if (named.name.empty()) {
            // A file input of the form left empty; nothing to store.
            const auto skipped = reader.readContent([](const char*, std::size_t) { return true; });
            if (skipped != MultipartReader::Content::Ended) {
                response().status = 400;
                return;
            }
            continue;
        }
        // The name is made valid UTF-8 before leafName; a name whose leaf comes out empty ends the
        // upload with 403.
        const std::string leaf = leafName(text::sanitizeUtf8(named.name));
        if (leaf.empty()) {
            response().status = 403;
            return;
        }

        const std::string path = folder + "/" + leaf;
        UploadFile file;
        if (const int error = file.open(path)) {
            response().status = statusForErrno(error, FileRole::NewResourceParent).status;
            return;
        }
        // The key is built from the first stored file's path and kept for later files, so one
        // progress entry covers the whole request; 0% is recorded as soon as that first file
        // opens.
        if (progressKey.empty()) {
            progressKey = path + ".progb";
            recordProgress(progressKey, written, false);
        }
        int writeError = 0;
        // Returning false on a write error stops the reader, which then reports Stopped;
        // writeError keeps the errno for the answer.
        const MultipartReader::Content content = reader.readContent([&](const char* data, std::size_t size) {
            writeError = file.write(data, size);
            if (writeError != 0)
                return false;
            written += static_cast<std::int64_t>(size);
            recordProgress(progressKey, written, false);
            return true;
        });
        if (content == MultipartReader::Content::Stopped) {
            // The rest of the body stays unread, so the connection cannot serve another request
            // and is closed after this answer.
            connection().closeAfterResponse();
            response().status = statusForErrno(writeError, FileRole::NewResourceParent).status;
            return;
        }
        if (content == MultipartReader::Content::Failed) {
            response().status = 400;
            return;
        }
        if (const int error = file.commit()) {
            response().status = statusForErrno(error, FileRole::NewResourceParent).status;
            return;
        }
        AccessLogger::instance().write("[Uploaded] %s", path.c_str());
    }

    // The final entry of 100 is written only when at least one file was stored; an upload of only
    // empty inputs records no progress at all.
    if (!progressKey.empty())
        recordProgress(progressKey, written, true);
    // What follows the closing delimiter is read too, so the connection can serve the next
    // request; every file is stored whether or not that succeeds.
    (void)reader.skipEpilogue();
    response().status = 200;
}

// Percent of the declared Content-Length written so far, capped at 99 until finished: 500 of 1000
// bytes gives 50, and 995 gives 99; a chunked body has no declared length and shows 0.
void CHttp_POST::recordProgress(const std::string& key, std::int64_t written, bool finished)
{
    int percent = 100;
    if (!finished) {
        const std::uint64_t declared = connection().chunked() ? 0 : static_cast<std::uint64_t>(request().contentLength);
        // Delimiters and heads count in the declared length but not in what is written,
        // so the figure stays below 100 until the upload has ended.
        percent = declared == 0 ? 0
                                : static_cast<int>(std::min<std::uint64_t>(
                                      99, static_cast<std::uint64_t>(written) * 100 / declared));
    }
    UploadProgressTable::instance().setUploadProgress(key, percent);
}

void CHttp_POST::deleteNamedFiles(const std::string& folder)
{
    RequestBody body(connection());
    // A declared length over the limit is refused before anything is read; the loop below also
    // stops a body that grows past kMaxFormBytes while being read, and closes the connection
    // because the rest is unread.
    if (body.declaredLength() > kMaxFormBytes) {
        response().status = 413;
        return;
    }
    std::string form;
    char chunk[8192];
    for (;;) {
        const std::int64_t got = body.read(chunk, sizeof chunk);
        if (got < 0) {
            response().status = 500;
            return;
        }
        if (got == 0)
            break;
        form.append(chunk, static_cast<std::size_t>(got));
        if (static_cast<std::int64_t>(form.size()) > kMaxFormBytes) {
            connection().closeAfterResponse();
            response().status = 413;
            return;
        }
    }

    // Pairs are split before they are decoded, so a name holding an encoded "&" or "="
    // stays one name.
    std::size_t start = 0;
    // The <= lets the last pair, even an empty one after a trailing "&", be examined:
    // "eid=a&eid=b" yields "eid=a" then "eid=b", and start 12, past size 11, ends the loop.
    while (start <= form.size()) {
        std::size_t end = form.find('&', start);
        if (end == std::string::npos)
            end = form.size();
        const std::string_view pair = std::string_view(form).substr(start, end - start);
        start = end + 1;
        const std::size_t equals = pair.find('=');
        // The key is compared undecoded, and only "eid" pairs count; every other field is ignored.
        if (equals == std::string_view::npos || pair.substr(0, equals) != "eid")
            continue;
        const std::optional<std::string> name = decodeQueryPart(pair.substr(equals + 1));
        const std::string leaf = name ? leafName(*name) : std::string();
        if (leaf.empty())
            continue;
        const std::string path = folder + "/" + leaf;
        // A file that cannot be unlinked is passed over without a log line, and the answer is 200
        // either way.
        if (::unlink(path.c_str()) == 0)
            AccessLogger::instance().write("[Deleted] %s", path.c_str());
    }
    response().status = 200;
}

}  // namespace velmora
