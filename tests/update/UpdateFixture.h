#pragma once
// An installed program's version.ini and an update server that publishes another (or the
// same) version, with folders for the published description and the downloads.

#include "support/TestSupport.h"
#include "update/HttpsTestServer.h"
#include "update/UpdateSettings.h"

#include <string>

namespace velmora::testing {

struct UpdateFixture {
    HttpsTestServer server;
    TempDir dir;

    UpdateFixture() { writeLocal("2.0.0"); }

    void writeLocal(const std::string& version, const std::string& versionUrlPath = "/version.ini")
    {
        writeFile(dir.file("version.ini"), "[Version]\nCurrentVersion=" + version
                                               + "\n[UpDate]\nVersionURL=" + server.url(versionUrlPath) + "\n");
    }

    // Publishes a description; paths are the server's paths, an empty one leaves the key empty.
    void publish(const std::string& version, const std::string& installerPath = "/dl/setup.sh",
                 const std::string& extraPath = "", const std::string& sha256 = "")
    {
        server.set("/version.ini",
                   {.body = "[Version]\r\nCurrentVersion=" + version + "\r\n[UpDate]\r\nVersionURL="
                            + server.url("/version.ini") + "\r\nExecDLURL=" + server.url(installerPath)
                            + "\r\nDLURL=" + (extraPath.empty() ? "" : server.url(extraPath))
                            + "\r\nExecSHA256=" + sha256 + "\r\n"});
    }

    UpdateSettings settings() const
    {
        UpdateSettings settings;
        settings.versionFile = dir.file("version.ini");
        settings.workFolder = dir.file("profile");
        settings.downloadFolder = dir.file("tmp");
        settings.caFile = TestCa::instance().caCertificate;
        settings.access = ProxyAccess::Direct;
        return settings;
    }
};

}  // namespace velmora::testing
