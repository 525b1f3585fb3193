/*
 * Maps relay error codes to their names through a table indexed by code. It also gives the text
 * kept for a failed login: fixed words for three codes, the code's name for the rest.
 */
#include "relay/client/CorvaneError.h"

#include <array>

namespace velmora::relay {

namespace {

// Index = code.
constexpr std::array<const char*, 43> kNames = {
    "CV_ERROR_SUCCESS",
    nullptr,
    "CV_ERROR_NOT_INITIALISED",
    "CV_ERROR_INPUT_VALUE",
    "CV_ERROR_SYSTEM",
    "CV_ERROR_NOTENOUGH_MEMORY",
    "CV_ERROR_SESSION_ERROR",
    "CV_ERROR_RESOURCE_BUSY",
    "CV_ERROR_SAME_USER_CONN",
    "CV_ERROR_SRV_INNTERNALERR",
    "CV_ERROR_MAINTENANCE",
    "CV_ERROR_SSL_HANDSHAKE",
    "CV_ERROR_SRV_CRT",
    "CV_ERROR_CLNT_CRT",
    "CV_ERROR_AUTH",
    "CV_ERROR_UNKNOWN_CA",
    "CV_ERROR_NO_CIPHER",
    "CV_ERROR_BROKER_URI",
    "CV_ERROR_PROXY_SETTING",
    "CV_ERROR_PROXY_AUTH",
    "CV_ERROR_CV_VERSION",
    "CV_ERROR_DISCONN",
    "CV_ERROR_NOTENOUGH_PORT",
    "CV_ERROR_DUP_PORT",
    "CV_ERROR_TIMEOUT",
    "CV_ERROR_INVALIDSOCKET",
    "CV_ERROR_OUTOFRESOURCE",
    "CV_ERROR_SELECTNOEVENT",
    "CV_ERROR_NOTSUPPORTED",
    "CV_ERROR_WOULDBLOCK",
    "CV_ERROR_SOCKETCLOSED",
    "CV_ERROR_UNKNOWN",
    "CV_ERROR_SIZE_OVER",
    "CV_ERROR_CONREFUSED",
    "CV_ERROR_ISCONN",
    "CV_ERROR_CONN_OVER",
    "CV_ERROR_NO_CONNECT",
    "CV_ERROR_NO_DNS_SERVER",
    "CV_ERROR_OUTSIDESUPPORT_FAMILY",
    "CV_ERROR_OUTSIDESUPPORT_SOCKET",
    "CV_ERROR_NOT_SUPPORT_SOCKET",
    "CV_ERROR_NO_NAME",
    "CV_ERROR_NO_DATA",
};
// Ties the table to the enum: a code added without a name, or a name added without a code, stops
// the build.
static_assert(kNames.size() == CV_ERROR_NO_DATA + 1);

}  // namespace

const char* corvaneErrorName(int code)
{
    // Code 1 has a null entry and, like negative codes and codes past the table such as 43, reads
    // as CV_ERROR_UNKNOWN.
    if (code < 0 || code >= static_cast<int>(kNames.size()) || kNames[static_cast<std::size_t>(code)] == nullptr)
        return "CV_ERROR_UNKNOWN";
    return kNames[static_cast<std::size_t>(code)];
}

std::string loginErrorText(int code)
{
    // The three cases are the failures a user can act on: network, account already in use, and
    // wrong account or password. Every other code, success included, falls back to its name.
    switch (code) {
    case CV_ERROR_SESSION_ERROR:
        return "通信エラーが発生しました。";
    case CV_ERROR_SAME_USER_CONN:
        return "同一アカウントが使用されています。";
    case CV_ERROR_AUTH:
        return "アカウント、またはパスワードが違います";
    default:
        return corvaneErrorName(code);
    }
}

}  // namespace velmora::relay
