/*
 * Makes a plug-in library trusted. It checks that the path names a FILE.so whose name can be
 * listed, reads the bytes once, hashes them and copies those same bytes into the plug-in folder
 * unless the file is already there. Then it loads the trust list, sets the entry for the file name
 * and saves the list. The copy comes before the list, so a failed copy lists nothing. A failed
 * list write leaves the copied library in place but unlisted.
 */
#include "plugins/PluginTrust.h"

#include "plugins/TrustList.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora {

namespace {

// Writes to path + ".tmp" and renames that over path, so a reader sees the old file or the whole
// new one, never a partial write. The temporary is removed on any failure.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes)
{
    const std::string temporary = path.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.flush();
        if (!file) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool trustPlugin(const std::string& pluginFolder, const std::string& file, std::string& message)
{
    namespace fs = std::filesystem;
    const fs::path source(file);
    const std::string name = source.filename().string();
    // Only the final name is checked and listed, so "/x/libfoo.so" lists "libfoo.so".
    // "libfoo.so.1" has the extension ".1" and is refused.
    if (source.extension() != ".so" || !TrustList::isListableName(name)) {
        message = "'" + file + "' is not a plug-in library (a FILE.so)";
        return false;
    }
    std::error_code error;
    // The error-code overload returns false instead of throwing. A directory is refused as well.
    if (!fs::is_regular_file(source, error)) {
        message = "cannot read " + file;
        return false;
    }
    // The bytes hashed are the bytes copied, so the listed digest is the copy's.
    std::ifstream input(source, std::ios::binary);
    std::ostringstream content;
    content << input.rdbuf();
    if (!input) {
        message = "cannot read " + file;
        return false;
    }
    const std::string bytes = content.str();
    const std::string digest = sha256Hex(bytes);

    // A folder that cannot be created is not reported here; the write of the copy or of the list
    // then fails with its own message.
    fs::create_directories(pluginFolder, error);
    const fs::path target = fs::path(pluginFolder) / name;
    // With an error code, equivalent is false when the target does not exist yet, so a first trust
    // copies. It is true only when both paths name one existing file.
    const bool inPlace = fs::equivalent(source, target, error);
    if (!inPlace && !writeFileAtomically(target, bytes)) {
        message = "cannot copy " + file + " to " + target.string();
        return false;
    }

    TrustList list;
    const std::string listPath = (fs::path(pluginFolder) / TrustList::kFileName).string();
    if (!list.load(listPath)) {
        message = "cannot read " + listPath;
        return false;
    }
    // An earlier entry for the same name is replaced, so trusting a rebuilt library moves its
    // listed digest to the new bytes.
    list.trust(name, digest);
    if (!list.save(listPath)) {
        message = "cannot write " + listPath;
        return false;
    }
    message = "trusted " + name + " (SHA-256 " + digest + ")" + (inPlace ? "" : ", copied to " + target.string());
    return true;
}

}  // namespace velmora
