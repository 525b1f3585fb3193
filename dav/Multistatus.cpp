/*
 * Builds a WebDAV multistatus document in one growing string: the constructor opens it, each add
 * call appends one complete response element, and finish closes it and hands it over. addEntry
 * writes every live property in one 200 propstat, addSelectedEntry splits a list of wanted names
 * between a 200 and a 404 propstat, and addNameEntry lists names only. estimate sizes the
 * constructor's reservation, and hrefs go through encodeHref.
 */
#include "dav/Multistatus.h"

#include "core/Text.h"
#include "dav/XmlNode.h"
#include "http/EntityTag.h"
#include "http/HttpDate.h"
#include "http/MimeTypes.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace velmora {

namespace {

constexpr std::string_view kDocumentStart = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">";
constexpr std::string_view kDocumentEnd = "</D:multistatus>\n";

// lp2 is the live-property namespace that clients know from other WebDAV servers; nothing
// in it is ever sent, but some clients expect the binding.
constexpr std::string_view kResponseStart =
    "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n<D:href>";
// Closes the href opened by kResponseStart and opens the single propstat that addEntry fills,
// starting with creationdate, which every entry has.
constexpr std::string_view kPropertiesStart = "</D:href>\n<D:propstat>\n<D:prop>\n<lp1:creationdate>";
// Offers both exclusive and shared write locks, the two scopes LockTable grants.
constexpr std::string_view kSupportedLock =
    "<D:supportedlock><D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
    "</D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/></D:locktype>"
    "</D:lockentry></D:supportedlock>";
constexpr std::string_view kResponseEnd = "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
constexpr std::string_view kCollectionType = "httpd/unix-directory";

// Everything of one entry but its href, content type and active locks, rounded up.
constexpr std::size_t kFixedEntryBytes = 1024;

// Formats seconds since the epoch as an ISO 8601 UTC timestamp via gmtime_r; the length snprintf
// returns tells how much of the buffer to append.
void appendCreationDate(std::string& out, std::int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm fields{};
    ::gmtime_r(&time, &fields);
    char text[40];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", fields.tm_year + 1900,
                                     fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    out.append(text, static_cast<std::size_t>(length));
}

// Rounds toward negative infinity, unlike '/': -1500000000 ns gives quotient -1 with remainder
// -500000000, so the result is -2, while 2500000000 gives 2; the remainder test assumes a positive
// divisor.
std::int64_t floorDivide(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t quotient = value / divisor;
    return value % divisor < 0 ? quotient - 1 : quotient;
}

// The live properties, in the order an allprop answer gives them.
constexpr std::string_view kLiveNames[] = {"creationdate", "getcontentlength", "getlastmodified", "getetag",
                                           "resourcetype", "supportedlock", "lockdiscovery", "getcontenttype"};
// The quota names are absent from allprop answers; addSelectedEntry reports them only when quota
// figures are given, and addNameEntry names them for collections.
constexpr std::string_view kQuotaNames[] = {"quota-available-bytes", "quota-used-bytes"};

bool isQuotaName(std::string_view name)
{
    return name == kQuotaNames[0] || name == kQuotaNames[1];
}

void appendHrefElement(std::string& out, std::string_view href, bool isCollection)
{
    out.append(kResponseStart);
    out.append(encodeHref(href));
    // A collection's href gains a trailing slash when it lacks one, so '/docs' is written as
    // '/docs/'.
    if (isCollection && (href.empty() || href.back() != '/'))
        out.push_back('/');
    out.append("</D:href>\n");
}

// The element of a property that has no value here (or whose value is not wanted).
void appendEmptyElement(std::string& out, const PropertyName& name)
{
    XmlNode node;
    node.ns = name.ns;
    node.name = name.name;
    appendXml(node, out);
}

void appendPropstat(std::string& out, std::string_view properties, std::string_view status)
{
    out.append("<D:propstat>\n<D:prop>\n");
    out.append(properties);
    out.append("</D:prop><D:status>HTTP/1.1 ");
    out.append(status);
    out.append("</D:status></D:propstat>");
}

}  // namespace

bool Multistatus::isLiveProperty(const PropertyName& name)
{
    // Only the DAV: namespace holds live properties; quota names count as live too, so
    // addSelectedEntry never answers them from dead properties.
    if (name.ns != kDavNamespace)
        return false;
    for (const std::string_view live : kLiveNames) {
        if (name.name == live)
            return true;
    }
    return isQuotaName(name.name);
}

Multistatus::Multistatus(std::size_t reservedBytes)
{
    m_document.reserve(reservedBytes);
    m_document.append(kDocumentStart);
}

// For example, 10 entries with 300 href bytes reserve the two document ends plus 10240 bytes of
// entry allowance and 900 for hrefs.
std::size_t Multistatus::estimate(std::size_t entries, std::size_t hrefBytes)
{
    // Percent-encoding at most triples an href.
    return kDocumentStart.size() + kDocumentEnd.size() + entries * kFixedEntryBytes + 3 * hrefBytes;
}

// Writes the allprop form: live properties in kLiveNames order, without getcontentlength for
// collections and without quota, then deadProperties as given, all in one 200 propstat; an empty
// lockDiscovery falls back to kNoLocks.
void Multistatus::addEntry(std::string_view href, std::string_view name, const DavFileInfo& info,
                           std::string_view lockDiscovery, std::string_view deadProperties)
{
    m_document.append(kResponseStart);
    m_document.append(encodeHref(href));
    if (info.isCollection && (href.empty() || href.back() != '/'))
        m_document.push_back('/');
    m_document.append(kPropertiesStart);
    appendCreationDate(m_document, info.createdSeconds);
    m_document.append("</lp1:creationdate>\n");
    if (!info.isCollection) {
        m_document.append("<lp1:getcontentlength>");
        m_document.append(std::to_string(info.size));
        m_document.append("</lp1:getcontentlength>\n");
    }
    m_document.append("<lp1:getlastmodified>");
    // Nanoseconds are floored to whole seconds, so a time before 1970 rounds down rather than
    // toward zero.
    m_document.append(formatHttpDate(static_cast<std::time_t>(floorDivide(info.modifiedNanoseconds, 1000000000))));
    m_document.append("</lp1:getlastmodified>\n<lp1:getetag>");
    // The etag is computed from the modification time in nanoseconds and the size.
    m_document.append(entityTag(info.modifiedNanoseconds, info.size));
    m_document.append("</lp1:getetag>\n");
    m_document.append(info.isCollection ? "<lp1:resourcetype><D:collection/></lp1:resourcetype>\n"
                                        : "<lp1:resourcetype/>\n");
    m_document.append(kSupportedLock);
    m_document.append(lockDiscovery.empty() ? kNoLocks : lockDiscovery);
    m_document.append("<D:getcontenttype>");
    if (info.isCollection)
        m_document.append(kCollectionType);
    else
        m_document.append(mimeTypeFor(name));
    m_document.append("</D:getcontenttype>");
    // Dead properties are appended verbatim, so the caller passes ready-made XML.
    m_document.append(deadProperties);
    m_document.append(kResponseEnd);
    ++m_entries;
}

// Each wanted name is looked up in turn; whether anything was written is judged by the growth of
// found, and names that produced nothing go to the 404 propstat as empty elements.
void Multistatus::addSelectedEntry(std::string_view href, std::string_view name, const DavFileInfo& info,
                                   const std::vector<PropertyName>& wanted, const Extras& extras)
{
    appendHrefElement(m_document, href, info.isCollection);
    std::string found;
    std::string missing;
    for (const PropertyName& property : wanted) {
        const std::size_t before = found.size();
        if (property.ns == kDavNamespace) {
            const std::string_view live = property.name;
            if (live == "creationdate") {
                found += "<lp1:creationdate>";
                appendCreationDate(found, info.createdSeconds);
                found += "</lp1:creationdate>";
            } else if (live == "getcontentlength" && !info.isCollection) {
                found += "<lp1:getcontentlength>" + std::to_string(info.size) + "</lp1:getcontentlength>";
            } else if (live == "getlastmodified") {
                found += "<lp1:getlastmodified>" +
                         formatHttpDate(static_cast<std::time_t>(floorDivide(info.modifiedNanoseconds, 1000000000))) +
                         "</lp1:getlastmodified>";
            } else if (live == "getetag") {
                found += "<lp1:getetag>" + entityTag(info.modifiedNanoseconds, info.size) + "</lp1:getetag>";
            } else if (live == "resourcetype") {
                found += info.isCollection ? "<lp1:resourcetype><D:collection/></lp1:resourcetype>"
                                           : "<lp1:resourcetype/>";
            } else if (live == "supportedlock") {
                found += kSupportedLock;
            } else if (live == "lockdiscovery") {
                found += extras.lockDiscovery.empty() ? kNoLocks : extras.lockDiscovery;
            } else if (live == "getcontenttype") {
                found += "<D:getcontenttype>";
                found += info.isCollection ? std::string_view(kCollectionType) : mimeTypeFor(name);
                found += "</D:getcontenttype>";
            } else if (live == kQuotaNames[0] && extras.quota) {
                found += "<D:quota-available-bytes>" + std::to_string(extras.quota->availableBytes) +
                         "</D:quota-available-bytes>";
            } else if (live == kQuotaNames[1] && extras.quota) {
                found += "<D:quota-used-bytes>" + std::to_string(extras.quota->usedBytes) + "</D:quota-used-bytes>";
            }
        }
        // Dead properties are consulted only when no live value was written, the dead list exists
        // and the name is not live, so a collection's DAV:getcontentlength stays 404; the first
        // matching key wins.
        if (found.size() == before && extras.dead != nullptr && !isLiveProperty(property)) {
            for (const DeadProperty& dead : *extras.dead) {
                if (dead.key == property) {
                    found += dead.xml;
                    break;
                }
            }
        }
        if (found.size() == before)
            appendEmptyElement(missing, property);
        else
            found += '\n';
    }
    // A propstat is written only when it has content, so an empty wanted list leaves the response
    // with its href alone.
    if (!found.empty())
        appendPropstat(m_document, found, "200 OK");
    if (!missing.empty())
        appendPropstat(m_document, missing, "404 Not Found");
    m_document.append("</D:response>");
    ++m_entries;
}

// Lists names only: the live names except getcontentlength on collections, the quota names for
// collections only, then each dead property's key, all under 200 OK.
void Multistatus::addNameEntry(std::string_view href, const DavFileInfo& info, const std::vector<DeadProperty>& dead)
{
    appendHrefElement(m_document, href, info.isCollection);
    std::string names;
    for (const std::string_view live : kLiveNames) {
        if (live == "getcontentlength" && info.isCollection)
            continue;
        names += "<D:" + std::string(live) + "/>";
    }
    if (info.isCollection) {
        for (const std::string_view quota : kQuotaNames)
            names += "<D:" + std::string(quota) + "/>";
    }
    for (const DeadProperty& property : dead)
        appendEmptyElement(names, property.key);
    appendPropstat(m_document, names, "200 OK");
    m_document.append("</D:response>");
    ++m_entries;
}

std::string Multistatus::finish()
{
    m_document.append(kDocumentEnd);
    return std::move(m_document);
}

// Runs the path through text::encodeUrlPath, then replaces any remaining '<' or '>' with %3C and
// %3E so the href cannot open or close markup; a path with neither is returned straight from the
// first step.
std::string encodeHref(std::string_view path)
{
    std::string encoded = text::encodeUrlPath(path);
    if (encoded.find_first_of("<>") == std::string::npos)
        return encoded;
    std::string safe;
    safe.reserve(encoded.size() + 8);
    for (const char c : encoded) {
        if (c == '<')
            safe.append("%3C");
        else if (c == '>')
            safe.append("%3E");
        else
            safe.push_back(c);
    }
    return safe;
}

}  // namespace velmora
