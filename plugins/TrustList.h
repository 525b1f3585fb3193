#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The plug-ins the user trusted: authed_plugin.db in the plug-in folder, one line per
// library, "<SHA-256 in hexadecimal> <file name>", as sha256sum writes it. Blank lines and
// lines starting with "#" are ignored, and so is a line that is not of that form.
class TrustList final {
public:
    static constexpr const char* kFileName = "authed_plugin.db";

    // A missing file is an empty list; false when the file exists but cannot be read.
    [[nodiscard]] bool load(const std::string& path);
    // Replaces the file atomically, so a crash leaves the old list or the new one.
    [[nodiscard]] bool save(const std::string& path) const;

    // The digest trusted for the file name; none when it is not listed.
    std::optional<std::string> digestFor(std::string_view name) const;
    // Lists the name with its digest (lower-case hexadecimal), replacing an earlier one.
    void trust(const std::string& name, const std::string& digest);

    // A name the list can hold: a plain file name (no "/"), one line, not starting with a
    // blank.
    static bool isListableName(std::string_view name);

private:
    std::map<std::string, std::string, std::less<>> m_digests;  // name -> digest
};

// The SHA-256 of bytes in lower-case hexadecimal.
std::string sha256Hex(std::string_view bytes);

}  // namespace velmora
