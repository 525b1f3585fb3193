#pragma once

#include "http/HttpResponse.h"

#include <string>

namespace velmora {

// The vocabulary every handler shares to build an answer.
void setContentType(HttpResponse& response, const std::string& type);
void setCharset(HttpResponse& response, const std::string& charset);
// CR and LF never reach a header value: they are dropped here, so no handler can be
// made to split the head.
void setHeader(const std::string& name, HttpResponse& response, const std::string& value);
// Sets the body and its length in bytes.
void setBody(const std::string& body, HttpResponse& response);
void setDefaultHeaders(HttpResponse& response);
void setNoCacheHeaders(HttpResponse& response);
// Back to the initial values; the stream and closesConnection stay.
void resetResponse(HttpResponse& response);

// "HTTP/" + version + " <code> <reason>\r\n".
std::string statusLine(const std::string& version, int status);
// Status line, header lines and the blank line; also stored in headText.
std::string composeHeadLines(const std::string& version, HttpResponse& response);
// composeHeadLines followed by the in-memory body.
// An answer after which the connection closes says "Connection: close".
std::string composeHead(const std::string& version, HttpResponse& response);

inline constexpr const char* kServerName = "VelmoraDesktop/0.1";

}  // namespace velmora
