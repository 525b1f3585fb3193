#pragma once

#include "dav/CHttpMethod.h"

#include <filesystem>
#include <system_error>

namespace velmora {

// What COPY and MOVE share: the "Destination" header (an absolute path or URL, decoded
// here) goes through the same parsing, mapping table, containment check and credentials
// as the request target, and both ends are checked before anything on the disk changes.
// Dead properties go with the files: a copy gets the source's, a moved resource keeps its
// own, a replaced destination loses its.
//
// Answers: 201 when the destination was created, 204 when an existing one was replaced
// ("Overwrite: T" or no header; the old one is removed first); 412 for an existing
// destination with "Overwrite: F"; 400 without "Destination" or for one that does not
// decode; 403 for an unparsable, unmapped or escaping destination, for a mapped folder
// itself at either end, for a destination equal to the source, inside it, or (when
// replacing) containing it, and for a desktop-metadata name as destination; 502 for a
// destination on another node; 404 for a missing source or a desktop-metadata name as
// source; 409 for a missing destination parent; 423 for a destination under a lock whose
// token the request did not submit; the statuses of statusForFileError for file system
// failures.
class CHttpTransferMethod : public CHttpMethod {
protected:
    void execute(PathTarget& source) final;

    // Carries the operation out. The destination does not exist and its parent folder does.
    virtual std::error_code transfer(const std::filesystem::path& source,
                                     const std::filesystem::path& destination) = 0;

private:
    // Parses and maps the destination; false after the answer is set.
    bool resolveDestination(PathTarget& destination);
};

}  // namespace velmora
