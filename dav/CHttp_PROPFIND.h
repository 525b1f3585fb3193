#pragma once

#include "dav/CHttpMethod.h"
#include "dav/DeadProperty.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velmora {

struct DavFileInfo;
class Multistatus;

// PROPFIND: describes a file, a folder, or a folder and its children as a multistatus
// document. The body says what to describe: nothing or allprop gives every live property
// and the dead ones (not the quota properties, which must be asked for; "include" adds
// nothing), propname the names alone, and a prop list exactly the properties named, those that the resource
// does not have in a 404 propstat.
//
// Depth: only 0 and non-0 are told apart, as a decimal number; a missing header and
// "infinity" (which reads as 0) describe the target alone, anything else lists one level.
// A folder is a folder whether or not its name ends in "/": its href always does.
// Children come in name order. Names "auth", desktop-metadata names and entries that are
// neither files nor folders (sockets, FIFOs, devices, dangling links) are never listed.
// Every entry shows the write locks that cover it.
//
// The quota properties of a folder tell the free space of its file system and the space
// used on it: the folder has no quota of its own, the file system is its limit.
//
// Answers: 207 with the document; 404 on the public site and for anything missing; 400
// for a body that is not a propfind document; 413 for a body over kMaxBodyBytes; 401
// without the credentials that reading needs.
class CHttp_PROPFIND final : public CHttpMethod {
public:
    // The largest request body read; a larger one ends the connection after the answer.
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

    // What the body asks for.
    struct Query {
        enum class Kind { AllProperties, Names, Listed };
        Kind kind = Kind::AllProperties;
        std::vector<PropertyName> names;  // Listed only
    };

protected:
    void execute(PathTarget& target) override;

private:
    // Lists the target (and with listChildren its children) into a finished document;
    // empty when there is nothing to list.
    std::string collectEntries(const PathTarget& target, bool listChildren);
    void addEntry(Multistatus& document, const std::string& href, const std::string& path, const std::string& name,
                  const DavFileInfo& info);
    // The lockdiscovery element of the file or folder at path; empty when no lock covers it.
    std::string lockDiscovery(const std::string& path);

    Query m_query;
    // Whether the next entries' dead properties are read: the query asks for them, and for
    // the members of a listing, their folder may hold some.
    bool m_readDeadProperties = false;
    bool m_quotaAsked = false;
    bool m_locksChecked = false;
    bool m_anyLocks = false;
};

}  // namespace velmora
