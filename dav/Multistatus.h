#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// What a PROPFIND answer tells of one file or folder.
struct DavFileInfo {
    bool isCollection = false;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;  // since the epoch
    // The birth time where the file system keeps one, else the modification time.
    std::int64_t createdSeconds = 0;
};

// The multistatus document of a PROPFIND: one response element per file or folder, every
// one with the same fixed property set, whatever the request asked for. The document is
// ASCII only (hrefs are percent-encoded), so its length in characters is its length in
// bytes.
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
    void addEntry(std::string_view href, std::string_view name, const DavFileInfo& info,
                  std::string_view lockDiscovery = {});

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
