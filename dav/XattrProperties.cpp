/*
 * Keeps each dead property as one user extended attribute on the resource. attributeName and
 * propertyName convert between property names and attribute names. listNames and readValue ask for
 * a size and then read, and retry when the data grew in between (ERANGE). read collects every
 * attribute that parses as a property. replace removes the dropped attributes and sets the new
 * ones, and puts the old set back on failure. forget strips every prefixed attribute.
 */
#include "dav/XattrProperties.h"

#include "core/Text.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>

namespace velmora {

namespace {

// Attribute names hold namespace and local name apart with "#"; neither may hold it, nor
// anything a name of the file system should not.
bool escapedInName(unsigned char byte)
{
    // The space is covered by "<= 0x20", so a namespace URI with blanks still makes a single
    // attribute name.
    return byte == '#' || byte <= 0x20 || byte >= 0x7F;
}

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// The names of every attribute of path. Most files have few or none, so one call with a
// small buffer usually answers; listings make it once per entry.
std::error_code listNames(const std::string& path, std::vector<std::string>& names)
{
    char small[1024];
    std::string buffer;
    // The 1024-byte stack buffer covers the usual case. On ERANGE the size is queried and the read
    // repeated, looping again if the list grew between the two calls.
    ssize_t got = ::listxattr(path.c_str(), small, sizeof small);
    if (got >= 0) {
        buffer.assign(small, static_cast<std::size_t>(got));
    } else {
        for (;;) {
            if (errno != ERANGE)
                return lastError();
            const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
            if (size < 0)
                return lastError();
            buffer.resize(static_cast<std::size_t>(size));
            got = ::listxattr(path.c_str(), buffer.data(), buffer.size());
            if (got >= 0) {
                buffer.resize(static_cast<std::size_t>(got));
                break;
            }
        }
    }
    // The kernel returns names separated by NUL bytes; for example, "user.a\0user.b\0" yields
    // "user.a" and "user.b". A last name without a terminator is still taken.
    for (std::size_t at = 0; at < buffer.size();) {
        const std::size_t end = buffer.find('\0', at);
        const std::size_t stop = end == std::string::npos ? buffer.size() : end;
        names.emplace_back(buffer.substr(at, stop - at));
        at = stop + 1;
    }
    return {};
}

std::error_code readValue(const std::string& path, const std::string& name, std::string& value)
{
    for (;;) {
        // The loop repeats only when the value grew between the size query and the read (ERANGE).
        const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0)
            return lastError();
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return {};
        }
        if (errno != ERANGE)
            return lastError();
    }
}

}  // namespace

// For example, namespace "urn:a b" and name "c#d" give "user.dav.urn:a%20b#c%23d". Because "#" is
// escaped in both parts, the first "#" after the prefix is always the separator.
std::string XattrProperties::attributeName(const PropertyName& name)
{
    std::string attribute(kPrefix);
    text::appendPercentEscaped(attribute, name.ns, escapedInName);
    attribute += '#';
    text::appendPercentEscaped(attribute, name.name, escapedInName);
    return attribute;
}

// Attributes of other programs, ones without "#", ones with a bad escape and ones with an empty
// local name give none, so read skips them. An empty namespace is allowed.
std::optional<PropertyName> XattrProperties::propertyName(std::string_view attribute)
{
    if (!attribute.starts_with(kPrefix))
        return std::nullopt;
    attribute.remove_prefix(kPrefix.size());
    const std::size_t hash = attribute.find('#');
    if (hash == std::string_view::npos)
        return std::nullopt;
    auto ns = text::percentUnescape(attribute.substr(0, hash));
    auto name = text::percentUnescape(attribute.substr(hash + 1));
    if (!ns || !name || name->empty())
        return std::nullopt;
    return PropertyName{std::move(*ns), std::move(*name)};
}

bool XattrProperties::supportedAt(const std::string& path)
{
    // The probe name is only read. Any answer other than ENOTSUP or EOPNOTSUPP, including ENODATA
    // or a missing path, counts as supported.
    char probe;
    if (::getxattr(path.c_str(), "user.dav.probe", &probe, sizeof probe) >= 0)
        return true;
    return errno != ENOTSUP && errno != EOPNOTSUPP;
}

void XattrProperties::markFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    // A path without "/" has no folder to mark. XATTR_CREATE fails on an existing mark, and that
    // result is ignored.
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    // Already there, or a folder that cannot be marked: nothing more to do either way.
    ::setxattr(folder.c_str(), kMembersMark, "", 0, XATTR_CREATE);
}

bool XattrProperties::folderIsMarked(const std::string& folder)
{
    // A size query with no buffer; only whether the mark exists matters.
    return ::getxattr(folder.c_str(), kMembersMark, nullptr, 0) >= 0;
}

std::error_code XattrProperties::read(const std::string& path, std::vector<DeadProperty>& properties)
{
    properties.clear();
    std::vector<std::string> names;
    if (const std::error_code error = listNames(path, names))
        return error;
    for (const std::string& attribute : names) {
        auto name = propertyName(attribute);
        if (!name)
            continue;
        DeadProperty property{std::move(*name), {}};
        const std::error_code error = readValue(path, attribute, property.xml);
        // ENODATA: the attribute was listed but removed before its value could be read.
        if (error == std::errc::no_message_available)  // removed meanwhile
            continue;
        if (error)
            return error;
        properties.push_back(std::move(property));
    }
    return {};
}

std::error_code XattrProperties::replace(const std::string& path, const std::vector<DeadProperty>& properties)
{
    std::vector<DeadProperty> before;
    if (const std::error_code error = read(path, before))
        return error;
    for (const DeadProperty& property : properties) {
        // All names are checked before anything changes, so a name that is too long fails with the
        // old set intact.
        if (attributeName(property.key).size() > kMaxNameBytes)
            return std::make_error_code(std::errc::argument_list_too_long);
    }
    // Attributes change one at a time; when one fails, the old set is put back.
    const auto restore = [&] {
        for (const DeadProperty& property : properties)
            ::removexattr(path.c_str(), attributeName(property.key).c_str());
        for (const DeadProperty& property : before)
            ::setxattr(path.c_str(), attributeName(property.key).c_str(), property.xml.data(), property.xml.size(), 0);
    };
    for (const DeadProperty& old : before) {
        const bool kept = std::any_of(properties.begin(), properties.end(),
                                      [&](const DeadProperty& property) { return property.key == old.key; });
        // An attribute that is already gone (ENODATA) counts as removed.
        if (!kept && ::removexattr(path.c_str(), attributeName(old.key).c_str()) != 0 && errno != ENODATA) {
            const std::error_code error = lastError();
            restore();
            return error;
        }
    }
    for (const DeadProperty& property : properties) {
        if (::setxattr(path.c_str(), attributeName(property.key).c_str(), property.xml.data(), property.xml.size(),
                       0) != 0) {
            const std::error_code error = lastError();
            restore();
            return error;
        }
    }
    // Only a non-empty set marks the folder. Emptying a set leaves the mark, which means "may"
    // only.
    if (!properties.empty())
        markFolderOf(path);
    return {};
}

void XattrProperties::forget(const std::string& path)
{
    std::vector<std::string> names;
    // When listing fails, nothing is removed. kMembersMark does not start with kPrefix, so a
    // folder's mark survives forget.
    if (listNames(path, names))
        return;
    for (const std::string& attribute : names) {
        if (attribute.starts_with(kPrefix))
            ::removexattr(path.c_str(), attribute.c_str());
    }
}

}  // namespace velmora
