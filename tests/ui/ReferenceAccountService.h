#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace velmora::testing {

// The reference account service (reference_account_service.py) in a child process, over
// HTTPS with a certificate of the test CA for 127.0.0.1.
class ReferenceAccountService {
public:
    ReferenceAccountService();
    ~ReferenceAccountService();
    ReferenceAccountService(const ReferenceAccountService&) = delete;
    ReferenceAccountService& operator=(const ReferenceAccountService&) = delete;

    std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(m_port); }
    static std::string caFile();
    // The sign-up key last "mailed" to the address.
    std::string mailedKey(const std::string& mail) const;

private:
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

}  // namespace velmora::testing
