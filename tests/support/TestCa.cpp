/*
 * Builds a throw-away certificate authority once per process, on the first call to instance(), by
 * running the openssl tool into a TempDir that lives as long as the TestCa. It makes two
 * self-signed authorities, then two leaf certificates signed by "ca", and keeps the paths of the
 * files. The authorities have to come first, because makeLeaf reads ca.crt and ca.key. Any openssl
 * command that fails throws, so instance() throws instead of handing out missing files.
 */
#include "support/TestCa.h"

#include <cstdlib>
#include <stdexcept>

namespace velmora::testing {

namespace {

void run(const std::string& command)
{
    // Output is thrown away; only a non-zero exit status counts, and it becomes a runtime_error
    // that names the command.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

void makeAuthority(const std::string& dir, const std::string& name)
{
    // Self-signed P-256 key and certificate valid for two days, written as <name>.key and
    // <name>.crt.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" + name
        + " -keyout " + dir + "/" + name + ".key -out " + dir + "/" + name + ".crt");
}

void makeLeaf(const std::string& dir, const std::string& name, const std::string& altNames)
{
    // The leaf needs a signing request, and an extension file that carries its subjectAltName,
    // because the req call does not put the names into the certificate.
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name + " -keyout " + dir
        + "/" + name + ".key -out " + dir + "/" + name + ".csr");
    writeFile(dir + "/" + name + ".ext", "subjectAltName=" + altNames + "\n");
    // -CAcreateserial writes a serial file beside ca.crt when there is none, so both leaves can be
    // signed in the same folder.
    run("openssl x509 -req -days 2 -in " + dir + "/" + name + ".csr -CA " + dir + "/ca.crt -CAkey " + dir
        + "/ca.key -CAcreateserial -extfile " + dir + "/" + name + ".ext -out " + dir + "/" + name + ".crt");
}

}  // namespace

const TestCa& TestCa::instance()
{
    // A function-local static, so it is built on first use and the C++ rules make its construction
    // run once even with several threads.
    static const TestCa made;
    return made;
}

TestCa::TestCa()
{
    const std::string& dir = m_dir.path();
    makeAuthority(dir, "ca");
    makeAuthority(dir, "otherca");
    makeLeaf(dir, "relay", "IP:127.0.0.1,DNS:localhost");
    makeLeaf(dir, "elsewhere", "DNS:elsewhere.example");
    caCertificate = dir + "/ca.crt";
    otherCaCertificate = dir + "/otherca.crt";
    serverCertificate = dir + "/relay.crt";
    serverKey = dir + "/relay.key";
    wrongNameCertificate = dir + "/elsewhere.crt";
    wrongNameKey = dir + "/elsewhere.key";
}

}  // namespace velmora::testing
