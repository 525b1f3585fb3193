/*
 * Runs one update check in three steps that must come in order: readLocalVersion loads the local
 * description, fetchPublishedVersion downloads and reads the published one, and downloadUpdate
 * fetches the installer and the optional extra file. Each step stores a reason in m_failure when
 * it fails and clears it when it succeeds. All network access goes through download, which fills a
 * DownloadRequest from the settings and calls httpGetFile.
 */
#include "update/UpdateCheck.h"

#include "core/AppLog.h"
#include "update/HttpGetFile.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace velmora {

namespace {

// Compares hex digests without regard to case, so "AB12" matches "ab12"; strings of different
// length never match.
bool equalHex(const std::string& left, const std::string& right)
{
    if (left.size() != right.size())
        return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (std::tolower(static_cast<unsigned char>(left[index])) != std::tolower(static_cast<unsigned char>(right[index])))
            return false;
    }
    return true;
}

}  // namespace

UpdateCheck::UpdateCheck(UpdateSettings settings)
    : m_settings(std::move(settings))
{
}

bool UpdateCheck::readLocalVersion()
{
    m_local = VersionDescription::read(m_settings.versionFile);
    if (!m_local) {
        m_failure = "cannot read " + m_settings.versionFile;
        return false;
    }
    if (m_local->versionUrl.empty()) {
        m_failure = "no VersionURL in " + m_settings.versionFile;
        return false;
    }
    m_failure.clear();
    return true;
}

bool UpdateCheck::fetchPublishedVersion(const std::atomic<bool>* cancel)
{
    // Reset first so that a failed fetch never leaves an older published description for
    // downloadUpdate to act on.
    m_published.reset();
    if (!m_local || m_local->versionUrl.empty()) {
        m_failure = "no local version";
        return false;
    }
    const std::string file = (std::filesystem::path(m_settings.workFolder) / kPublishedVersionFileName).string();
    if (!download(m_local->versionUrl, file, {}, cancel, kPublishedVersionTimeLimit))
        return false;
    m_published = VersionDescription::read(file);
    std::error_code ignored;
    // The file is removed once it has been read, whether or not it parsed, and a failed removal
    // does not fail the check.
    std::filesystem::remove(file, ignored);
    if (!m_published) {
        m_failure = "the published description cannot be read";
        return false;
    }
    m_failure.clear();
    // Texts are compared exactly, so "1.2" against "1.2.0" counts as an update.
    return m_published->currentVersion != m_local->currentVersion;
}

bool UpdateCheck::downloadUpdate(const Progress& progress, const std::atomic<bool>* cancel)
{
    m_installerPath.clear();
    if (!m_local || !m_published) {
        m_failure = "no published version";
        return false;
    }
    if (m_published->currentVersion == m_local->currentVersion) {
        m_failure = "the published version is the installed one";
        return false;
    }
    // An address with no last path segment, such as one ending in "/", gives an empty name and
    // ends the step before any download.
    const std::string installerName = fileNameOfAddress(m_published->execDlUrl);
    if (installerName.empty()) {
        m_failure = "the installer address '" + m_published->execDlUrl + "' names no file";
        return false;
    }
    const std::string installer = (std::filesystem::path(m_settings.downloadFolder) / installerName).string();
    if (!download(m_published->execDlUrl, installer, progress, cancel))
        return false;
    if (!m_published->execSha256.empty()) {
        const std::string digest = sha256OfFile(installer);
        // sha256OfFile returns an empty string for an unreadable file, and that string differs in
        // length from any published digest, so such an installer is deleted too.
        if (!equalHex(digest, m_published->execSha256)) {
            // Whatever came is not the published installer; it must never be started.
            std::error_code ignored;
            std::filesystem::remove(installer, ignored);
            m_failure = "the installer's SHA-256 " + digest + " is not the published " + m_published->execSha256;
            AppLog::instance().write(kLogNormal, "Update: %s", m_failure.c_str());
            return false;
        }
    }
    if (!m_published->dlUrl.empty()) {
        const std::string extraName = fileNameOfAddress(m_published->dlUrl);
        if (extraName.empty()) {
            m_failure = "the address '" + m_published->dlUrl + "' names no file";
            return false;
        }
        const std::string extra = (std::filesystem::path(m_settings.downloadFolder) / extraName).string();
        // If this second download fails, the installer stays in the download folder but
        // m_installerPath stays empty.
        if (!download(m_published->dlUrl, extra, progress, cancel))
            return false;
    }
    m_installerPath = installer;
    m_failure.clear();
    return true;
}

bool UpdateCheck::download(const std::string& address, const std::string& target, const Progress& progress,
                           const std::atomic<bool>* cancel, std::chrono::seconds timeLimit)
{
    DownloadRequest request;
    request.access = m_settings.access;
    request.proxyName = m_settings.proxyName;
    request.caFile = m_settings.caFile;
    request.progress = progress;
    request.cancel = cancel;
    request.timeLimit = timeLimit;
    const int result = httpGetFile(address, target, request);
    if (result == kHttpGetOk)
        return true;
    m_failure = address + ": " + request.resultText + " (" + std::to_string(result) + ")";
    return false;
}

std::string sha256OfFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    char block[65536];
    // The last read meets end of file with a partial block, which sets failbit while gcount still
    // holds the bytes read, so those bytes are hashed before the loop ends; only badbit afterwards
    // marks a read error.
    while (in) {
        in.read(block, sizeof block);
        if (in.gcount() > 0 && EVP_DigestUpdate(context.get(), block, static_cast<std::size_t>(in.gcount())) != 1)
            return {};
    }
    if (in.bad())
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    std::string hex;
    for (unsigned int index = 0; index < length; ++index) {
        char pair[3];
        // Each byte becomes two lowercase hex digits, so a 32-byte SHA-256 digest gives 64
        // characters.
        std::snprintf(pair, sizeof pair, "%02x", digest[index]);
        hex += pair;
    }
    return hex;
}

}  // namespace velmora
