#pragma once

#include "dav/CHttpMethod.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

// POST: the browser's upload form. A "multipart/form-data" body carries files, each stored
// in the target's folder under the last component of its file name; an
// "application/x-www-form-urlencoded" body lists "eid=" names to delete from that folder.
// The connection answers a POST with the GET of the same target, so this handler leaves
// only a status behind, and what a client sees of a failure is the files on disk (and a
// closed connection when the body broke off).
//
// Each uploaded file goes to a temporary file first and takes its name only once its
// closing delimiter has arrived: an interrupted body leaves no partial file behind (files
// of earlier, complete parts stay). The progress of an upload is kept in the process's
// UploadProgressTable under the local path of its first file followed by ".progb".
class CHttp_POST final : public CHttpMethod {
public:
    // A form of names to delete larger than this is refused unread.
    static constexpr std::int64_t kMaxFormBytes = 1024 * 1024;

protected:
    void execute(PathTarget& target) override;

private:
    // Who may upload or delete here, as the access policy decides for uploads (never into
    // the web interface folder). On refusal the whole answer is set and the result is false.
    bool checkAccess(const PathTarget& target);
    void uploadFiles(const std::string& folder, const std::string& boundary);
    void deleteNamedFiles(const std::string& folder);
    // Records the upload's percentage, computed from the declared body length; a chunked
    // body has none, so it reads as 0 until the upload ends.
    void recordProgress(const std::string& key, std::int64_t written, bool finished);
};

// The boundary parameter of a "multipart/form-data" content type: everything after
// "boundary=" up to the end (or a ";"), without surrounding quotes. Empty when absent.
std::string multipartBoundary(const std::string& contentType);

// What a part head says about the file it carries.
struct PartFileName {
    enum class Kind { File, NotAFile, Malformed } kind = Kind::NotAFile;
    // The name as sent (UTF-8), before it is reduced to a safe leaf name.
    std::string name;
};
// Finds filename="..." (or '...') in a part's header lines. No "filename=" is NotAFile; an
// unquoted or unterminated name is Malformed.
PartFileName partFileName(const std::string& head);

}  // namespace velmora
