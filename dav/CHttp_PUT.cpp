#include "dav/CHttp_PUT.h"

#include "core/AccessLogger.h"
#include "core/Text.h"
#include "dav/UploadFile.h"
#include "dav/UploadNames.h"
#include "http/FileError.h"
#include "http/HttpConnection.h"
#include "http/MetadataNames.h"
#include "http/RequestBody.h"
#include "http/ResponseWriter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>
#include <optional>

namespace velmora {

namespace {

bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "1700000000" or "1700000000.25": whole seconds and an optional fraction. Anything else,
// and times at or before the epoch, are not a modification time a client means.
std::optional<timespec> parseModificationTime(const std::string& value)
{
    const std::string text = text::trim(value);
    std::size_t index = 0;
    std::int64_t seconds = 0;
    while (index < text.size() && std::isdigit(static_cast<unsigned char>(text[index]))) {
        if (index >= 15)
            return std::nullopt;
        seconds = seconds * 10 + (text[index] - '0');
        ++index;
    }
    if (index == 0 || seconds <= 0)
        return std::nullopt;
    long nanoseconds = 0;
    if (index < text.size() && text[index] == '.') {
        long scale = 100000000;
        for (++index; index < text.size() && std::isdigit(static_cast<unsigned char>(text[index])); ++index) {
            nanoseconds += (text[index] - '0') * scale;
            scale /= 10;
        }
    }
    if (index != text.size())
        return std::nullopt;
    return timespec{static_cast<time_t>(seconds), nanoseconds};
}

}  // namespace

void CHttp_PUT::execute(PathTarget& target)
{
    if (!authorizeDav(target, DavAccess::Write))
        return;
    const std::string& path = target.localPath;
    // "do" and "@action" targets belong to the web API and name no file.
    if (path.empty()) {
        refuse(405, "target names no file");
        return;
    }
    if (isDesktopMetadataName(path.substr(path.rfind('/') + 1))) {
        skipBody();
        answer(200);
        return;
    }
    if (path.back() == '/' || isFolder(path)) {
        refuse(405, "target is a folder");
        return;
    }
    if (!isFolder(uploadFolderOf(path))) {
        refuse(409, "parent folder missing");
        return;
    }

    UploadFile file;
    if (const int error = file.open(path)) {
        answerFileError(statusForErrno(error, FileRole::NewResourceParent));
        return;
    }
    RequestBody body(connection());
    std::unique_ptr<char[]> chunk;
    for (;;) {
        // Bulk data goes from the socket to the file inside the kernel; what the receive
        // buffer already holds, chunked bodies and small rests are read and written.
        std::int64_t got = 0;
        int writeError = 0;
        if (body.canSplice()) {
            got = body.spliceTo(file.descriptor(), writeError);
        } else {
            if (!chunk)
                chunk = std::make_unique<char[]>(kCopyBytes);
            got = body.read(chunk.get(), kCopyBytes);
            if (got > 0)
                writeError = file.write(chunk.get(), static_cast<std::size_t>(got));
        }
        if (writeError != 0) {
            // The rest of the body is not worth reading; the connection ends with the answer.
            connection().closeAfterResponse();
            answerFileError(statusForErrno(writeError, FileRole::NewResourceParent));
            return;
        }
        if (got < 0) {
            refuse(400, "request body broken off");
            return;
        }
        if (got == 0)
            break;
    }
    if (const int error = file.commit()) {
        answerFileError(statusForErrno(error, FileRole::NewResourceParent));
        return;
    }
    const bool timeApplied = applyClientModificationTime(path);
    AccessLogger::instance().write("[Uploaded] %s", path.c_str());
    answer(file.replacedExisting() ? 200 : 201);
    if (timeApplied)
        setHeader("X-OC-MTime", response(), "accepted");
}

bool CHttp_PUT::applyClientModificationTime(const std::string& path)
{
    const std::string* header = request().header("x-oc-mtime");
    if (header == nullptr)
        return false;
    const std::optional<timespec> modified = parseModificationTime(*header);
    if (!modified)
        return false;
    const timespec times[2] = {{0, UTIME_OMIT}, *modified};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

void CHttp_PUT::skipBody()
{
    RequestBody body(connection());
    char scratch[8192];
    while (body.read(scratch, sizeof scratch) > 0) {
    }
}

}  // namespace velmora
