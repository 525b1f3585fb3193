#include "update/HttpGetFile.h"

#include "core/AppLog.h"
#include "core/WriteAll.h"

#include "update/CurlLibrary.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace velmora {

namespace {

// Only called once CurlLibrary::load has succeeded.
const CurlLibrary& libcurl()
{
    return CurlLibrary::loaded();
}

struct EasyDeleter {
    void operator()(CURL* handle) const { libcurl().easyCleanup(handle); }
};
struct UrlDeleter {
    void operator()(CURLU* handle) const { libcurl().urlCleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { libcurl().slistFreeAll(list); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { libcurl().free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

struct ParsedAddress {
    std::string scheme;  // "http" or "https"
    std::string path;
};

std::optional<ParsedAddress> parseAddress(const std::string& address)
{
    std::string unavailable;
    if (!CurlLibrary::load(unavailable))
        return std::nullopt;
    std::unique_ptr<CURLU, UrlDeleter> url(libcurl().url());
    if (!url || libcurl().urlSet(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* rawScheme = nullptr;
    char* rawHost = nullptr;
    char* rawPath = nullptr;
    if (libcurl().urlGet(url.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK)
        return std::nullopt;
    CurlText scheme(rawScheme);
    if (libcurl().urlGet(url.get(), CURLUPART_HOST, &rawHost, 0) != CURLUE_OK)
        return std::nullopt;
    CurlText host(rawHost);
    if (libcurl().urlGet(url.get(), CURLUPART_PATH, &rawPath, CURLU_URLDECODE) != CURLUE_OK)
        return std::nullopt;
    CurlText path(rawPath);
    ParsedAddress parsed{scheme.get(), path.get()};
    if ((parsed.scheme != "http" && parsed.scheme != "https") || std::strlen(host.get()) == 0)
        return std::nullopt;
    return parsed;
}

// Everything the transfer's callbacks need.
struct Transfer {
    CURL* handle = nullptr;
    DownloadRequest* request = nullptr;
    int descriptor = -1;  // the temporary file, or -1 when the body is dropped
    bool lengthKnown = false;
    bool writeFailed = false;
    bool cancelled = false;
};

// libcurl passes an item size of 1, so count is the number of bytes.
std::size_t onBody(char* data, std::size_t, std::size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    DownloadRequest& request = *transfer.request;
    if (request.cancel && request.cancel->load()) {
        transfer.cancelled = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    long status = 0;
    libcurl().easyGetinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    request.statusCode = static_cast<int>(status);
    if (!transfer.lengthKnown) {
        transfer.lengthKnown = true;
        curl_off_t length = -1;
        if (libcurl().easyGetinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            request.contentLength = static_cast<std::uint64_t>(length);
    }
    // An error page is read to the end, as the connection expects, but is never stored.
    if (status != 200)
        return count;
    if (transfer.descriptor >= 0 && !writeAll(transfer.descriptor, std::string_view(data, count))) {
        transfer.writeFailed = true;
        return 0;
    }
    request.received += count;
    if (request.progress)
        request.progress(request.received, request.contentLength);
    return count;
}

// Also runs while no bytes arrive, so a cancel ends a stalled transfer too.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(context);
    if (transfer.request->cancel && transfer.request->cancel->load()) {
        transfer.cancelled = true;
        return 1;
    }
    return 0;
}

// Maps libcurl's error to the result code; see the header.
int resultForCurlError(CURLcode error, const Transfer& transfer)
{
    if (transfer.cancelled)
        return -static_cast<int>(CURLE_ABORTED_BY_CALLBACK);
    if (transfer.writeFailed)
        return kHttpGetCannotWrite;
    switch (error) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Either a redirect to a scheme that is not allowed, or a reply without a status
        // line (which libcurl refuses as HTTP/0.9).
        return transfer.request->statusCode == 0 ? kHttpGetNoHeaders : kHttpGetBadAddress;
    case CURLE_URL_MALFORMAT:
        return kHttpGetBadAddress;
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
        return kHttpGetNoErrorNumber;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
        return kHttpGetNoHeaders;
    case CURLE_RECV_ERROR:
        return transfer.request->statusCode == 0 ? kHttpGetNoHeaders : -static_cast<int>(error);
    default:
        return -static_cast<int>(error);
    }
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile final {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }

    // A new private file beside target, named after it so a leftover is recognisable.
    bool create(const std::filesystem::path& target)
    {
        std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string();
        m_descriptor = ::mkstemp(pattern.data());
        if (m_descriptor < 0)
            return false;
        m_path = pattern;
        return true;
    }

    int descriptor() const { return m_descriptor; }

    // Flushes the content to disk and gives the file the target's name; the folder entry
    // is flushed too so the new name survives a crash.
    bool land(const std::filesystem::path& target)
    {
        if (::fsync(m_descriptor) != 0)
            return false;
        const int closing = m_descriptor;
        m_descriptor = -1;
        if (::close(closing) != 0)
            return false;
        if (::rename(m_path.c_str(), target.c_str()) != 0)
            return false;
        m_path.clear();
        const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return true;
    }

private:
    int m_descriptor = -1;
    std::string m_path;
};

int fail(int result, const std::string& address, DownloadRequest& request, std::string text)
{
    request.resultText = std::move(text);
    AppLog::instance().write(kLogNormal, "Update: download of %s failed (%d): %s", address.c_str(), result,
                             request.resultText.c_str());
    return result;
}

}  // namespace

int httpGetFile(const std::string& address, const std::string& targetPath, DownloadRequest& request)
{
    request.statusCode = 0;
    request.contentLength.reset();
    request.received = 0;
    request.resultText.clear();

    std::string unavailable;
    if (!CurlLibrary::load(unavailable))
        return fail(kHttpGetNoErrorNumber, address, request, "the HTTP library could not start: " + unavailable);
    const auto parsed = parseAddress(address);
    if (!parsed)
        return fail(kHttpGetBadAddress, address, request, "not an http or https address");
    std::unique_ptr<CURL, EasyDeleter> handle(libcurl().easyInit());
    if (!handle)
        return fail(kHttpGetNoErrorNumber, address, request, "the HTTP library could not start");

    std::error_code pathError;
    const std::filesystem::path target = std::filesystem::absolute(targetPath, pathError);
    TemporaryFile temporary;
    if (request.writeToFile) {
        if (pathError || !target.has_filename())
            return fail(kHttpGetCannotWrite, address, request, "no file name in '" + targetPath + "'");
        std::error_code ignored;
        std::filesystem::create_directories(target.parent_path(), ignored);
        if (!temporary.create(target))
            return fail(kHttpGetCannotWrite, address, request,
                        "cannot create a file in " + target.parent_path().string() + ": " + std::strerror(errno));
    }

    Transfer transfer;
    transfer.handle = handle.get();
    transfer.request = &request;
    transfer.descriptor = temporary.descriptor();

    // Always fetched from the server itself, never from a cache on the way.
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    for (const char* line : {"Pragma: no-cache", "Cache-Control: no-cache"}) {
        curl_slist* extended = libcurl().slistAppend(headers.get(), line);
        if (!extended)
            return fail(kHttpGetNoErrorNumber, address, request, "out of memory");
        headers.release();
        headers.reset(extended);
    }

    char errorText[CURL_ERROR_SIZE] = {};
    CURL* curl = handle.get();
    libcurl().easySetopt(curl, CURLOPT_URL, address.c_str());
    libcurl().easySetopt(curl, CURLOPT_ERRORBUFFER, errorText);
    libcurl().easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    libcurl().easySetopt(curl, CURLOPT_USERAGENT, kUpdaterUserAgent);
    libcurl().easySetopt(curl, CURLOPT_HTTPHEADER, headers.get());
    libcurl().easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    libcurl().easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    libcurl().easySetopt(curl, CURLOPT_MAXREDIRS, 5L);
    // A redirect must not take an https download to plain http, where anyone on the way
    // could replace the installer.
    libcurl().easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, parsed->scheme == "https" ? "https" : "http,https");
    // Whatever is downloaded here may be run: the server must prove who it is.
    libcurl().easySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    libcurl().easySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty())
        libcurl().easySetopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
    switch (request.access) {
    case ProxyAccess::System:
        break;  // libcurl reads the proxy variables of the environment
    case ProxyAccess::Direct:
        libcurl().easySetopt(curl, CURLOPT_PROXY, "");
        break;
    case ProxyAccess::Named:
        libcurl().easySetopt(curl, CURLOPT_PROXY, request.proxyName.c_str());
        break;
    }
    // A server that stops sending must not hold the caller for ever.
    libcurl().easySetopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    libcurl().easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    libcurl().easySetopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    if (request.timeLimit.count() > 0)
        libcurl().easySetopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.timeLimit.count()));
    libcurl().easySetopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    libcurl().easySetopt(curl, CURLOPT_WRITEDATA, &transfer);
    libcurl().easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    libcurl().easySetopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    libcurl().easySetopt(curl, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode error = libcurl().easyPerform(curl);
    long status = 0;
    libcurl().easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    request.statusCode = static_cast<int>(status);
    if (error != CURLE_OK) {
        const int result = resultForCurlError(error, transfer);
        std::string text = transfer.cancelled ? "cancelled"
                         : transfer.writeFailed ? std::string("cannot write ") + target.string()
                         : errorText[0] != '\0' ? errorText
                                                : libcurl().easyStrerror(error);
        return fail(result, address, request, std::move(text));
    }
    if (status != 200)
        return fail(kHttpGetNotOk, address, request, "status " + std::to_string(status));
    if (request.writeToFile && !temporary.land(target))
        return fail(kHttpGetCannotWrite, address, request, "cannot store " + target.string() + ": " + std::strerror(errno));
    return kHttpGetOk;
}

std::string fileNameOfAddress(const std::string& address)
{
    const auto parsed = parseAddress(address);
    if (!parsed)
        return {};
    const auto slash = parsed->path.rfind('/');
    std::string name = slash == std::string::npos ? parsed->path : parsed->path.substr(slash + 1);
    if (name == "." || name == "..")
        return {};
    return name;
}

}  // namespace velmora
