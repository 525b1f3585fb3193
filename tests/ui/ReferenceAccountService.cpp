/*
 * Starts the Python reference account service as a child process, handing it the test CA's server
 * certificate and key, and reads the port it listens on from the first line the child prints. The
 * destructor sends SIGTERM and reaps the child. mailedKey asks the service's test mailbox over
 * HTTPS, checking the server against the test CA certificate.
 */
#include "ui/ReferenceAccountService.h"

#include "support/TestCa.h"
#include "support/TestSupport.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {

ReferenceAccountService::ReferenceAccountService()
{
    const TestCa& ca = TestCa::instance();
    const std::string script = std::string(VELMORA_SOURCE_DIR) + "/tests/ui/reference_account_service.py";
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe");
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execlp("python3", "python3", script.c_str(), ca.serverCertificate.c_str(), ca.serverKey.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    unsigned port = 0;
    // The child must print "port N" first; a failed fdopen or any other first output throws.
    if (!lines || std::fscanf(lines, "port %u", &port) != 1)
        throw std::runtime_error("the reference account service did not start");
    std::fclose(lines);
    m_port = static_cast<std::uint16_t>(port);
}

ReferenceAccountService::~ReferenceAccountService()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string ReferenceAccountService::caFile()
{
    return TestCa::instance().caCertificate;
}

std::string ReferenceAccountService::mailedKey(const std::string& mail) const
{
    const CurlResult result = runCurl({"--cacert", caFile(), baseUrl() + "/test/mailbox?mail_addr=" + mail});
    return result.body;
}

}  // namespace velmora::testing
