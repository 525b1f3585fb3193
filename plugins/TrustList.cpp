/*
 * Keeps the trust list as a map from file name to digest. load rebuilds the map from a
 * sha256sum-style file, trust sets one entry, digestFor looks one up, and save writes the whole
 * map back through a temporary file and a rename. sha256Hex makes digests in the 64-digit
 * lower-case form that load accepts.
 */
#include "plugins/TrustList.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora {

namespace {

bool isDigest(std::string_view text)
{
    // Only lower-case hexadecimal of SHA-256 length counts, so a line written with upper-case
    // digits is skipped.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

bool TrustList::isListableName(std::string_view name)
{
    // The view has length 4 so that it includes the NUL; a plain literal would end the set before
    // it.
    return !name.empty() && name != "." && name != ".." && name.front() != ' ' && name.front() != '\t'
           && name.find_first_of(std::string_view("/\r\n\0", 4)) == std::string_view::npos;
}

bool TrustList::load(const std::string& path)
{
    // The map is cleared first, so a failed load leaves an empty list, never a stale one.
    m_digests.clear();
    std::error_code error;
    // A missing file gives true. An error while checking for the file gives false.
    if (!std::filesystem::exists(path, error))
        return !error;
    std::ifstream file(path);
    if (!file)
        return false;
    std::string line;
    while (std::getline(file, line)) {
        // Dropping a trailing carriage return lets a file saved with CRLF line ends parse the
        // same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        // sha256sum separates with two blanks, or a blank and "*" in binary mode.
        const auto blank = line.find(' ');
        if (blank == std::string::npos || !isDigest(std::string_view(line).substr(0, blank)))
            continue;
        std::size_t nameStart = blank + 1;
        // Skips one more blank or "*". In "<64 digits>  lib.so" the blank is at 64 and the name
        // starts at 66. A name that itself began with a blank would be cut here, which is why
        // isListableName refuses one.
        if (nameStart < line.size() && (line[nameStart] == ' ' || line[nameStart] == '*'))
            ++nameStart;
        const std::string name = line.substr(nameStart);
        // A later line for the same name replaces the earlier one.
        if (isListableName(name))
            m_digests.insert_or_assign(name, line.substr(0, blank));
    }
    // getline stops with eof and fail set at the end of the file, which is normal. Only bad marks
    // a read error.
    return !file.bad();
}

bool TrustList::save(const std::string& path) const
{
    std::ostringstream text;
    text << "# Plug-ins trusted with 'velmoradesk plugin trust': SHA-256 and file name.\n";
    // The map is ordered by name, so the lines come out sorted and stay in the same order from one
    // save to the next.
    for (const auto& [name, digest] : m_digests)
        text << digest << "  " << name << "\n";
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << text.str();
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

std::optional<std::string> TrustList::digestFor(std::string_view name) const
{
    // The transparent std::less<> lets find take the string_view without building a string.
    const auto found = m_digests.find(name);
    if (found == m_digests.end())
        return std::nullopt;
    return found->second;
}

void TrustList::trust(const std::string& name, const std::string& digest)
{
    m_digests.insert_or_assign(name, digest);
}

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    // EVP_sha256 yields 32 bytes, so the text has 64 digits. A byte 0xA7 becomes "a7", high nibble
    // first.
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0F]);
    }
    return text;
}

}  // namespace velmora
