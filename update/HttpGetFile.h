#pragma once
// Downloads one http or https address into a file over libcurl.

#include "update/DownloadRequest.h"

#include <string>

namespace velmora {

// Results of httpGetFile besides the negated libcurl error codes. libcurl's codes 1 to 4
// would collide with these, so they are folded into them (see httpGetFile).
inline constexpr int kHttpGetOk = 0;
inline constexpr int kHttpGetBadAddress = -1;
inline constexpr int kHttpGetNotOk = -2;         // the status code was not 200
inline constexpr int kHttpGetNoHeaders = -3;     // the response headers could not be read
inline constexpr int kHttpGetCannotWrite = -4;   // the target file could not be written
inline constexpr int kHttpGetNoErrorNumber = -99;

// The user agent of every request of the updater.
inline constexpr const char* kUpdaterUserAgent = "Velmora";

// Downloads address into targetPath and returns kHttpGetOk, or:
//   -1   the address is not an absolute http or https address, or a redirect leads to
//        another scheme
//   -2   the status code of the response was not 200 (the body is read and dropped)
//   -3   no response headers came: nothing, or something that is not HTTP
//   -4   the target's folder or a file in it could not be created or written
//   -n   libcurl failed with error n (CURLE_*: 60 a certificate that does not verify,
//        7 a refused connection, 28 a time-out, 42 a cancelled transfer, 18 a body
//        shorter than announced, ...)
//   -99  libcurl could not start
// The body goes to a temporary file in the target's folder, which is flushed to disk and
// renamed to targetPath only when the whole body arrived with status 200, so the target
// name never holds a partial file or an error page; on any failure the temporary file is
// removed and an earlier file of the target name stays as it was. The target's folder is
// created when missing. Redirects are followed (at most 5, https stays https).
// request.resultText says why a download failed, and the failure is logged.
[[nodiscard]] int httpGetFile(const std::string& address, const std::string& targetPath, DownloadRequest& request);

// The last segment of the address's path ("setup.sh" of "https://h/dl/setup.sh?x=1"), or
// empty when the address cannot be parsed or its path ends with "/" or names "." or "..".
std::string fileNameOfAddress(const std::string& address);

}  // namespace velmora
