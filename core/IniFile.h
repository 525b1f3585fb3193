#pragma once
// An INI file with the semantics of the platform's private-profile calls: section and
// key names match without regard to case, values are read without surrounding blanks,
// a missing file or key reads as absent, and writing a key keeps every other line of
// the file (comments, unknown keys, order) as it was. The first section of a name and
// the first key of a name within it are the ones read and written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class IniFile final {
public:
    // Replaces the content with the file's. A missing file gives an empty content and
    // true; false means the file exists but could not be read (the content is then empty).
    [[nodiscard]] bool load(const std::string& path);

    // Replaces the content with the given text (lines end with LF or CR LF).
    void parse(std::string_view text);

    std::optional<std::string> get(std::string_view section, std::string_view key) const;

    // Writes key=value in place when the key exists; a new key goes after the last key
    // of its section, a new section at the end of the file. Line breaks in the value
    // become spaces so one key stays one line. False, with nothing changed, for a name
    // that cannot be stored: empty, with surrounding blanks or a line break, a section
    // name with "]" or a key with "=" or starting with "[" or ";".
    bool set(std::string_view section, std::string_view key, std::string_view value);

    // The content as written by save, every line ending with LF.
    std::string text() const;

    // Replaces the file atomically: a temporary file in the same folder is written,
    // flushed to disk and renamed over it, so a crash leaves the old or the new file and
    // never a mix. An existing file keeps its permission bits; a new one is private to
    // the user. The folder must exist.
    [[nodiscard]] bool save(const std::string& path) const;

    // One-key conveniences for files that are read or written a key at a time.
    static std::optional<std::string> readValue(const std::string& path, std::string_view section,
                                                std::string_view key);
    [[nodiscard]] static bool writeValue(const std::string& path, std::string_view section,
                                         std::string_view key, std::string_view value);

private:
    enum class LineKind { Other, Section, Entry };

    struct Line {
        LineKind kind = LineKind::Other;
        std::string raw;    // written back unchanged unless the entry's value is set
        std::string name;   // section name or key, trimmed
        std::string value;  // entry value, trimmed
    };

    // Index of the header line of the first section of that name, or npos.
    std::size_t findSection(std::string_view section) const;

    std::vector<Line> m_lines;
};

}  // namespace velmora
