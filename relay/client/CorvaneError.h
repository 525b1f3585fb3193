#pragma once

#include <string>

namespace velmora::relay {

// The error codes of the relay client library. The server controller decides on retries by
// these numbers, so they never change; the name of each is "CV_ERROR_" and the enumerator.
enum CorvaneError : int {
    CV_ERROR_SUCCESS = 0,
    CV_ERROR_NOT_INITIALISED = 2,
    CV_ERROR_INPUT_VALUE,
    CV_ERROR_SYSTEM,
    CV_ERROR_NOTENOUGH_MEMORY,
    CV_ERROR_SESSION_ERROR,  // 6: every network-level failure
    CV_ERROR_RESOURCE_BUSY,
    CV_ERROR_SAME_USER_CONN,
    CV_ERROR_SRV_INNTERNALERR,
    CV_ERROR_MAINTENANCE,  // 10: the relay is draining
    CV_ERROR_SSL_HANDSHAKE,
    CV_ERROR_SRV_CRT,
    CV_ERROR_CLNT_CRT,
    CV_ERROR_AUTH,  // 14
    CV_ERROR_UNKNOWN_CA,
    CV_ERROR_NO_CIPHER,
    CV_ERROR_BROKER_URI,
    CV_ERROR_PROXY_SETTING,
    CV_ERROR_PROXY_AUTH,
    CV_ERROR_CV_VERSION,
    CV_ERROR_DISCONN,  // 21: the link is gone
    CV_ERROR_NOTENOUGH_PORT,
    CV_ERROR_DUP_PORT,
    CV_ERROR_TIMEOUT,  // 24
    CV_ERROR_INVALIDSOCKET,
    CV_ERROR_OUTOFRESOURCE,
    CV_ERROR_SELECTNOEVENT,
    CV_ERROR_NOTSUPPORTED,
    CV_ERROR_WOULDBLOCK,
    CV_ERROR_SOCKETCLOSED,
    CV_ERROR_UNKNOWN,
    CV_ERROR_SIZE_OVER,
    CV_ERROR_CONREFUSED,
    CV_ERROR_ISCONN,
    CV_ERROR_CONN_OVER,
    CV_ERROR_NO_CONNECT,
    CV_ERROR_NO_DNS_SERVER,
    CV_ERROR_OUTSIDESUPPORT_FAMILY,
    CV_ERROR_OUTSIDESUPPORT_SOCKET,
    CV_ERROR_NOT_SUPPORT_SOCKET,
    CV_ERROR_NO_NAME,
    CV_ERROR_NO_DATA,  // 42, the last
};

// "CV_ERROR_" and the code's name; code 1 and codes outside the table have none and read
// as "CV_ERROR_UNKNOWN".
const char* corvaneErrorName(int code);

// The text the controller keeps for a failed login: its own words for the three failures a
// user can act on, the code's name for any other.
std::string loginErrorText(int code);

}  // namespace velmora::relay
