#pragma once

#include "dav/DeadProperty.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// What a PROPFIND answer tells of one file or folder.
struct DavFileInfo {
    bool isCollection = false;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;  // since the epoch
    // The birth time where the file system keeps one, else the modification time.
    std::int64_t createdSeconds = 0;
    std::uint64_t device = 0;  // the file system it lies on
};

// Free space of the file system a folder lies on (RFC 4331 quota properties).
struct DavQuota {
    std::int64_t availableBytes = 0;
    std::int64_t usedBytes = 0;
};

// The multistatus document of a PROPFIND: one response element per file or folder. An
// allprop answer (addEntry) has every live property and the dead ones; an answer to a list
// of properties (addSelectedEntry) has those found under 200 and the others under 404; a
// propname answer (addNameEntry) has the names alone. The document is ASCII only, apart
// from dead property values as clients sent them (hrefs are percent-encoded).
class Multistatus {
public:
    // reservedBytes: the caller's estimate of the whole document (see estimate()), so a
    // listing of thousands of entries is built in one allocation.
    explicit Multistatus(std::size_t reservedBytes);

    // An estimate that holds for entries whose decoded hrefs add up to hrefBytes.
    static std::size_t estimate(std::size_t entries, std::size_t hrefBytes);

    // The lockdiscovery property of a resource no lock covers.
    static constexpr std::string_view kNoLocks = "<D:lockdiscovery/>";

    // Appends one response element. href is the decoded path; a collection's href gets a
    // trailing "/" when it has none. The content type of a file comes from name.
    // lockDiscovery is the whole lockdiscovery element, "D" bound to "DAV:"; empty stands
    // for kNoLocks.
    // deadProperties: their XML, joined, as the store keeps it.
    void addEntry(std::string_view href, std::string_view name, const DavFileInfo& info,
                  std::string_view lockDiscovery = {}, std::string_view deadProperties = {});

    // What an entry can tell beyond its file information, looked up by the caller only
    // when the request asks for it.
    struct Extras {
        std::string_view lockDiscovery;               // empty: no locks
        const std::vector<DeadProperty>* dead = nullptr;
        std::optional<DavQuota> quota;                // folders only
    };
    void addSelectedEntry(std::string_view href, std::string_view name, const DavFileInfo& info,
                          const std::vector<PropertyName>& wanted, const Extras& extras);
    void addNameEntry(std::string_view href, const DavFileInfo& info, const std::vector<DeadProperty>& dead);

    // Whether name is a property the server computes for every file or folder (quota only
    // for folders), as opposed to a dead one kept for the client.
    static bool isLiveProperty(const PropertyName& name);

    std::size_t entryCount() const { return m_entries; }

    // Closes the document and hands it over; nothing may be added afterwards.
    std::string finish();

private:
    std::string m_document;
    std::size_t m_entries = 0;
};

// An href or a Location value: encodeUrlPath of path, with "<" and ">" percent-encoded as
// well, because encodeUrlPath passes them and neither XML text nor an HTML attribute may
// hold them.
std::string encodeHref(std::string_view path);

}  // namespace velmora
