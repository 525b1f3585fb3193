#pragma once

#include "dav/CHttpMethod.h"

#include <cstddef>
#include <string>

namespace velmora {

// PROPFIND: describes a file, a folder, or a folder and its children as a multistatus
// document with a fixed property set. The properties the body asks for are not looked at,
// but the body is read so the connection can be kept.
//
// Depth: only 0 and non-0 are told apart, as a decimal number; a missing header and
// "infinity" (which reads as 0) describe the target alone, anything else lists one level.
// Children come in name order. Names "auth" and entries that are neither files nor folders
// (sockets, FIFOs, devices, dangling links) are never listed. Every entry shows the write
// locks that cover it.
//
// Answers: 207 with the document; 301 to the "/" form for a folder named without it; 404
// on the public site and for anything missing; 401 without the credentials that reading
// needs.
class CHttp_PROPFIND final : public CHttpMethod {
public:
    // The largest request body read; a larger one ends the connection after the answer.
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

protected:
    void execute(PathTarget& target) override;

private:
    void redirectToFolder(const PathTarget& target);
    // Lists the target (and with listChildren its children) into a finished document;
    // empty when there is nothing to list.
    std::string collectEntries(const PathTarget& target, bool listChildren);
    // The lockdiscovery element of the file or folder at path; empty when no lock covers it.
    std::string lockDiscovery(const std::string& path);

    bool m_locksChecked = false;
    bool m_anyLocks = false;
};

}  // namespace velmora
