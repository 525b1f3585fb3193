#pragma once
// The settings and the outcome of one download by httpGetFile.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

enum class ProxyAccess {
    System,  // the proxy the environment names (http_proxy, https_proxy, no_proxy)
    Direct,  // no proxy, whatever the environment says
    Named,   // the proxy in DownloadRequest::proxyName
};

struct DownloadRequest {
    // Settings.
    bool writeToFile = true;  // false: the body is read and dropped
    ProxyAccess access = ProxyAccess::System;
    std::string proxyName;  // "host:port" or a proxy address, for ProxyAccess::Named
    // The certificate authorities to trust; empty: the system's store. Certificates are
    // always verified, whatever this names.
    std::string caFile;
    // The longest the whole transfer may take; zero: no limit, only the stall time-out.
    std::chrono::seconds timeLimit{0};
    // Called on the downloading thread after every block written, with the bytes so far
    // and the length the response announced (nullopt when it announced none). A view
    // hands the numbers to its own thread.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> length)> progress;
    // When given, setting it from any thread ends the transfer at the next block (or
    // within a second while nothing arrives); the download then fails and nothing lands
    // under the target name.
    const std::atomic<bool>* cancel = nullptr;

    // Outcome.
    int statusCode = 0;  // HTTP status of the (final) response, 0 before one arrived
    std::optional<std::uint64_t> contentLength;
    std::uint64_t received = 0;  // body bytes read
    std::string resultText;  // why it failed; empty on success
};

}  // namespace velmora
