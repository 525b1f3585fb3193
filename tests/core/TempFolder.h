/*
 * Gives each test its own folder under the system temp directory, and reads or writes whole files
 * byte for byte.
 */
#pragma once
// A fresh folder for one test, removed with its content when the test ends.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::coretest {

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-core-XXXXXX").string();
        // mkdtemp replaces the six X's in place and creates the folder; when it fails, m_path
        // stays empty.
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Copying is deleted so that two objects never remove the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeWholeFile(const std::string& path, const std::string& content)
{
    // The temporary stream truncates the file, and it is closed and flushed when this statement
    // ends.
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace velmora::coretest
