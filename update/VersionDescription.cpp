/*
 * Reads a version description through IniFile, passing every key through one helper that logs any
 * value over its limit and sets a shared flag; the flag is checked only after all five keys are
 * read.
 */
#include "update/VersionDescription.h"

#include "core/AppLog.h"
#include "core/IniFile.h"

namespace velmora {

std::optional<VersionDescription> VersionDescription::read(const std::string& path)
{
    IniFile file;
    if (!file.load(path))
        return std::nullopt;
    bool tooLong = false;
    // Returns the text even when too long, so later keys are still read and each over-long one is
    // logged.
    const auto value = [&](const char* section, const char* key, std::size_t limit) {
        std::string text = file.get(section, key).value_or("");
        if (text.size() > limit) {
            AppLog::instance().write(kLogNormal, "Update: %s.%s in %s is longer than %zu characters", section, key,
                                     path.c_str(), limit);
            tooLong = true;
        }
        return text;
    };
    VersionDescription description;
    description.currentVersion = value("Version", "CurrentVersion", kMaxVersionLength);
    description.versionUrl = value("UpDate", "VersionURL", kMaxUrlLength);
    description.execDlUrl = value("UpDate", "ExecDLURL", kMaxUrlLength);
    description.dlUrl = value("UpDate", "DLURL", kMaxUrlLength);
    // A SHA-256 digest is 64 hex digits.
    description.execSha256 = value("UpDate", "ExecSHA256", 64);
    if (tooLong)
        return std::nullopt;
    return description;
}

}  // namespace velmora
