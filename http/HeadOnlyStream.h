#pragma once

#include "http/OutputStream.h"

#include <string_view>

namespace velmora {

struct HttpResponse;

// Lets a GET answer HEAD: passes the head through to the real stream and drops every byte
// after the blank line that ends it. Installed on a response for one request and removed
// again when it goes out of scope.
class HeadOnlyStream final : public OutputStream {
public:
    explicit HeadOnlyStream(HttpResponse& response);
    ~HeadOnlyStream() override;
    HeadOnlyStream(const HeadOnlyStream&) = delete;
    HeadOnlyStream& operator=(const HeadOnlyStream&) = delete;

    ssize_t write(const void* data, std::size_t count) override;
    std::int64_t sendFile(int fd, std::int64_t offset, std::int64_t count) override;
    void holdOutput(bool hold) override;

private:
    HttpResponse& m_response;
    OutputStream* m_target;
    // How much of "\r\n\r\n" the bytes so far end with; 4 once the head is complete.
    int m_matched = 0;
};

}  // namespace velmora
