#pragma once

#include "support/TestSupport.h"

#include <string>

namespace velmora::testing {

// A throw-away certificate authority made with the openssl tool, with the certificates the
// TLS tests need: a server's for 127.0.0.1 and localhost, one for another name signed by the
// same authority, and a second authority the server's certificate does not come from. Made
// once per test program, on first use.
class TestCa {
public:
    static const TestCa& instance();

    std::string caCertificate;
    std::string otherCaCertificate;
    std::string serverCertificate;
    std::string serverKey;
    std::string wrongNameCertificate;
    std::string wrongNameKey;

private:
    TestCa();
    TempDir m_dir;
};

}  // namespace velmora::testing
