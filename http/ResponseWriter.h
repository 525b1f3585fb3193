#pragma once

#include "http/HttpResponse.h"

#include <string>
#include <string_view>

namespace velmora {

// The vocabulary every handler shares to build an answer.
void setContentType(HttpResponse& response, std::string_view type);
void setCharset(HttpResponse& response, std::string_view charset);
// CR and LF never reach a header value: they are dropped here, so no handler can be
// made to split the head.
void setHeader(std::string_view name, HttpResponse& response, std::string_view value);
// Sets the body and its length in bytes.
void setBody(const std::string& body, HttpResponse& response);
void setDefaultHeaders(HttpResponse& response);
void setNoCacheHeaders(HttpResponse& response);
// Back to the initial values; the stream and closesConnection stay. The header block and
// a small body keep their memory for the connection's next answer.
void resetResponse(HttpResponse& response);

// "HTTP/" + version + " <code> <reason>\r\n".
std::string statusLine(std::string_view version, int status);
// Appends the status line, the header lines and the blank line to out, which grows once.
// An answer after which the connection closes says "Connection: close".
void appendHeadLines(std::string& out, std::string_view version, HttpResponse& response);
// The same as a text of its own.
std::string composeHeadLines(std::string_view version, HttpResponse& response);
// composeHeadLines followed by the in-memory body.
std::string composeHead(std::string_view version, HttpResponse& response);

inline constexpr const char* kServerName = "VelmoraDesktop/0.1";

}  // namespace velmora
