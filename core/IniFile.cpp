/*
 * Keeps an INI file as a list of lines that each retain their raw text, so comments, blank lines
 * and spacing survive a save. load reads the file and parse classifies each line. get and set find
 * a section by case-insensitive name and scan up to the next header. save writes the lines to a
 * temporary file and renames it over the target.
 */
#include "core/IniFile.h"

#include "core/Text.h"
#include "core/WriteAll.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool validName(std::string_view name)
{
    // A name must be non-empty, free of surrounding whitespace and free of line breaks, so it
    // reads back unchanged after trimming.
    return !name.empty() && text::trim(name) == name && name.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

bool IniFile::load(const std::string& path)
{
    m_lines.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file or missing parent folder counts as success with no lines, so a later set
        // and save creates the file; any other open error fails.
        return errno == ENOENT || errno == ENOTDIR;
    }
    std::string content;
    char buffer[8192];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (ok) {
        parse(content);
    }
    return ok;
}

void IniFile::parse(std::string_view content)
{
    m_lines.clear();
    bool first = true;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view raw = content.substr(0, end);
        // Content ending in a newline leaves nothing behind, so no empty last line is added. Since
        // the carriage return is dropped and text ends each line with a newline, CRLF files are
        // saved with LF endings.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (raw.ends_with('\r')) {
            raw.remove_suffix(1);
        }
        std::string_view body = raw;
        // Only the first line can carry the byte order mark; it is skipped for parsing but kept in
        // raw, so a save writes it back.
        if (first && body.starts_with(kByteOrderMark)) {
            body.remove_prefix(kByteOrderMark.size());
        }
        first = false;

        Line line;
        line.raw = std::string(raw);
        const std::string trimmed = text::trimLeft(body);
        if (trimmed.starts_with('[')) {
            line.kind = LineKind::Section;
            // Example: [ Net ] gives Net, and a header with no closing bracket such as [Main takes
            // the rest of the line, giving Main.
            line.name = text::trim(trimmed.substr(1, trimmed.find(']') - 1));
        } else if (!trimmed.starts_with(';')) {
            const std::size_t equals = trimmed.find('=');
            // An equals sign at the start leaves no key, so such lines, comments and other text
            // get no name or value and are only carried through.
            if (equals != std::string::npos && equals > 0) {
                line.kind = LineKind::Entry;
                line.name = text::trimRight(trimmed.substr(0, equals));
                line.value = text::trim(trimmed.substr(equals + 1));
            }
        }
        m_lines.push_back(std::move(line));
    }
}

std::size_t IniFile::findSection(std::string_view section) const
{
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == LineKind::Section && text::equalsIgnoreCase(m_lines[i].name, section)) {
            return i;
        }
    }
    return std::string::npos;
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const
{
    const std::size_t header = findSection(section);
    if (header == std::string::npos) {
        return std::nullopt;
    }
    // Scans only up to the next section header, and the first matching key wins; a repeated
    // section is never searched because findSection returns the first one.
    for (std::size_t i = header + 1; i < m_lines.size() && m_lines[i].kind != LineKind::Section; ++i) {
        if (m_lines[i].kind == LineKind::Entry && text::equalsIgnoreCase(m_lines[i].name, key)) {
            return m_lines[i].value;
        }
    }
    return std::nullopt;
}

bool IniFile::set(std::string_view section, std::string_view key, std::string_view value)
{
    // Rejects names that would read back differently: a ] ends a section name early, an = splits a
    // key, and a key starting with [ or ; would parse as a header or a comment.
    if (!validName(section) || section.find(']') != std::string_view::npos || !validName(key) ||
        key.find('=') != std::string_view::npos || key.starts_with('[') || key.starts_with(';')) {
        return false;
    }
    std::string storedValue(value);
    for (char& c : storedValue) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }

    Line entry;
    entry.kind = LineKind::Entry;
    entry.name = std::string(key);
    entry.value = text::trim(storedValue);
    entry.raw = entry.name + "=" + storedValue;

    const std::size_t header = findSection(section);
    if (header == std::string::npos) {
        if (!m_lines.empty() && !text::trim(m_lines.back().raw).empty()) {
            m_lines.push_back(Line{});
        }
        Line sectionLine;
        sectionLine.kind = LineKind::Section;
        sectionLine.name = std::string(section);
        sectionLine.raw = "[" + sectionLine.name + "]";
        m_lines.push_back(std::move(sectionLine));
        m_lines.push_back(std::move(entry));
        return true;
    }

    std::size_t insertAfter = header;
    for (std::size_t i = header + 1; i < m_lines.size() && m_lines[i].kind != LineKind::Section; ++i) {
        if (m_lines[i].kind != LineKind::Entry) {
            continue;
        }
        if (text::equalsIgnoreCase(m_lines[i].name, key)) {
            // The key keeps the spelling the file already has.
            m_lines[i].value = entry.value;
            m_lines[i].raw = m_lines[i].name + "=" + storedValue;
            return true;
        }
        // Tracks the last entry of the section, so a new key lands right after it, ahead of any
        // trailing comments or blank lines before the next header.
        insertAfter = i;
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAfter + 1), std::move(entry));
    return true;
}

std::string IniFile::text() const
{
    std::string out;
    for (const Line& line : m_lines) {
        out += line.raw;
        out += '\n';
    }
    return out;
}

bool IniFile::save(const std::string& path) const
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file sits in the target's folder so that the rename replaces the file in one
    // step; profile.ini with no slash gives ./.profile.ini.XXXXXX.
    std::string temporary = folder + "/." + name + ".XXXXXX";

    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat existing {};
    // Keeps the permission bits of the file being replaced, or uses 0600 for a new file.
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0600;
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable; a failure here cannot undo it, so it is not reported.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

std::optional<std::string> IniFile::readValue(const std::string& path, std::string_view section,
                                              std::string_view key)
{
    IniFile file;
    if (!file.load(path)) {
        return std::nullopt;
    }
    return file.get(section, key);
}

bool IniFile::writeValue(const std::string& path, std::string_view section, std::string_view key,
                         std::string_view value)
{
    IniFile file;
    // A missing file loads empty, so the call creates it. The value is set only if load succeeded,
    // and saved only if set accepted the names.
    return file.load(path) && file.set(section, key, value) && file.save(path);
}

}  // namespace velmora
