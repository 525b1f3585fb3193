#pragma once

#include "support/TestSupport.h"

#include <string>

namespace velmora::testing {

// A throw-away certificate authority made with the openssl tool, with the certificates the
// node's tests need: the relay's own for 127.0.0.1 and localhost, one for another name
// signed by the same authority, and a second authority the relay's certificate does not
// come from. Made once per test program.
class NodeTestCa {
public:
    static const NodeTestCa& instance();

    std::string caCertificate;
    std::string otherCaCertificate;
    std::string serverCertificate;
    std::string serverKey;
    std::string wrongNameCertificate;
    std::string wrongNameKey;

private:
    NodeTestCa();
    TempDir m_dir;
};

}  // namespace velmora::testing
