// The set/get/serve command line as a user runs it.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::testing {
namespace {

// Each setting is written by one set call and read back one key per get call; the profile file
// must then hold the password and the broker in some form other than their plain text, while the
// account stays readable as written.
TEST(CommandLine, SetThenGetRoundTripsAndEnciphersTheSecrets)
{
    TempDir dir;
    const auto set = runVelmoradesk({"set", "--profile-dir", dir.path(), "VelmoraInfo.Account=me@example.com",
                                     "VelmoraInfo.Password=p@ss word", "CVInfo.Broker=relay.example:443",
                                     "AppInfo.LogMask=100001", "GeneralInfo.PublicAccess=1"});
    ASSERT_EQ(set.exitStatus, 0) << set.err;

    // VelmoraInfo.Location and ProxyInfo.Proxy_Port were never set, so these two values are what
    // get reports for keys left unset in a new profile.
    const std::pair<const char*, const char*> expected[] = {
        {"VelmoraInfo.Account", "me@example.com"}, {"VelmoraInfo.Password", "p@ss word"},
        {"CVInfo.Broker", "relay.example:443"},    {"AppInfo.LogMask", "100001"},
        {"GeneralInfo.PublicAccess", "1"},         {"VelmoraInfo.Location", "JP"},
        {"ProxyInfo.Proxy_Port", "1"},
    };
    for (const auto& [key, value] : expected) {
        const auto get = runVelmoradesk({"get", "--profile-dir", dir.path(), key});
        EXPECT_EQ(get.exitStatus, 0) << key;
        // get prints the value followed by one newline, hence the appended "\n".
        EXPECT_EQ(get.out, std::string(value) + "\n") << key;
    }
    const std::string file = readFile(dir.file("profile.ini"));
    // Neither secret appears anywhere in the file, while the account is found as a plain
    // "Key=value" line.
    EXPECT_EQ(file.find("p@ss word"), std::string::npos);
    EXPECT_EQ(file.find("relay.example"), std::string::npos);
    EXPECT_NE(file.find("Account=me@example.com"), std::string::npos);
}

TEST(CommandLine, RefusedSettingsWriteNothing)
{
    TempDir dir;
    // A first successful set gives a baseline file to compare against after every refused call.
    ASSERT_EQ(runVelmoradesk({"set", "--profile-dir", dir.path(), "VelmoraInfo.NodeName=first"}).exitStatus, 0);
    const std::string before = readFile(dir.file("profile.ini"));
    // Each call pairs a valid NodeName assignment with one bad one: unknown section, unknown key
    // in a known section, a non-numeric flag, port 70000, a non-numeric mask, an argument with no
    // '='.
    const std::vector<std::string> refused[] = {
        {"VelmoraInfo.NodeName=second", "Nowhere.Key=1"},
        {"VelmoraInfo.NodeName=second", "VelmoraInfo.Nothing=1"},
        {"VelmoraInfo.NodeName=second", "GeneralInfo.UPnP=yes"},
        {"VelmoraInfo.NodeName=second", "ProxyInfo.Proxy_Port=70000"},
        {"VelmoraInfo.NodeName=second", "AppInfo.LogMask=xyz"},
        {"VelmoraInfo.NodeName=second", "no-equals-sign"},
    };
    for (const auto& assignments : refused) {
        std::vector<std::string> arguments{"set", "--profile-dir", dir.path()};
        arguments.insert(arguments.end(), assignments.begin(), assignments.end());
        const auto result = runVelmoradesk(arguments);
        // The bad assignment is always last, so it labels the failure.
        EXPECT_EQ(result.exitStatus, 2) << assignments.back();
        EXPECT_FALSE(result.err.empty()) << assignments.back();
    }
    // The file is byte for byte unchanged, so the valid NodeName=second in each call was not
    // written either: set writes all or nothing.
    EXPECT_EQ(readFile(dir.file("profile.ini")), before);
    // get refuses an unknown key with the same status 2.
    EXPECT_EQ(runVelmoradesk({"get", "--profile-dir", dir.path(), "Nowhere.Key"}).exitStatus, 2);
}

TEST(CommandLine, ServeRefusesWithoutAccountAndSaysHowToSetIt)
{
    TempDir dir;
    // Only the account is set, so serve must name the password and the node name as missing and
    // point to the set command.
    ASSERT_EQ(runVelmoradesk({"set", "--profile-dir", dir.path(), "VelmoraInfo.Account=me@example.com"}).exitStatus, 0);
    const auto serve = runVelmoradesk({"serve", "--profile-dir", dir.path(), "--port", "0"});
    EXPECT_EQ(serve.exitStatus, 2);
    EXPECT_NE(serve.err.find("VelmoraInfo.Password"), std::string::npos) << serve.err;
    EXPECT_NE(serve.err.find("VelmoraInfo.NodeName"), std::string::npos) << serve.err;
    // The account, already set, must not appear in the message as a list entry followed by a
    // comma.
    EXPECT_EQ(serve.err.find("VelmoraInfo.Account,"), std::string::npos) << serve.err;
    EXPECT_NE(serve.err.find("velmoradesk set"), std::string::npos) << serve.err;
    // The first run still laid out the folders.
    EXPECT_EQ(runVelmoradesk({"get", "--profile-dir", dir.path(), "AppInfo.RootPath"}).out, dir.path() + "/RootDir\n");
}

TEST(CommandLine, FoldersSetBeforeTheFirstServeAreKept)
{
    struct Case {
        const char* setting;   // "Key=" + the folder "chosen" inside the profile folder
        const char* root;      // expected folders after the first serve, inside the profile folder
        const char* myStorage;
        const char* publicHtml;
    };
    const Case cases[] = {
        {"GeneralInfo.MappingDirMyStorage=chosen", "RootDir", "chosen", "RootDir/public_html"},
        {"GeneralInfo.MappingDirPublicHtml=chosen", "RootDir", "RootDir/MyStorage", "chosen"},
        // A root chosen beforehand holds the two folders left to their defaults.
        {"AppInfo.RootPath=chosen", "chosen", "chosen/MyStorage", "chosen/public_html"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.setting);
        TempDir dir;
        const std::string setting = each.setting;
        // substr(0, find('=') + 1) keeps "Key=", and the absolute path is appended, e.g.
        // "AppInfo.RootPath=" + dir + "/chosen".
        prepareProfile(dir.path(), {setting.substr(0, setting.find('=') + 1) + dir.file("chosen")});
        {
            // Scoped so the server process is gone before the get calls read the profile it
            // updated.
            ServerProcess server(dir.path());
            const CurlResult put = runCurl({"--noproxy", "*", "-u", std::string(ServerProcess::kAccount) + ":" +
                                            ServerProcess::kPassword, "-X", "PUT", "--data-binary", "kept",
                                            "http://127.0.0.1:" + std::to_string(server.port()) + "/node/MyStorage/a.txt"});
            EXPECT_EQ(put.httpStatus, 201);
        }
        const auto get = [&](const char* key) { return runVelmoradesk({"get", "--profile-dir", dir.path(), key}).out; };
        EXPECT_EQ(get("AppInfo.RootPath"), dir.file(each.root) + "\n");
        EXPECT_EQ(get("GeneralInfo.MappingDirMyStorage"), dir.file(each.myStorage) + "\n");
        EXPECT_EQ(get("GeneralInfo.MappingDirPublicHtml"), dir.file(each.publicHtml) + "\n");
        // AuthPath is only required to be non-empty after the first serve.
        EXPECT_NE(get("AppInfo.AuthPath"), "\n");
        // The server used the folder it kept: the upload and the application log are there.
        EXPECT_EQ(readFile(dir.file(each.myStorage) + "/a.txt"), "kept");
        EXPECT_TRUE(std::filesystem::exists(dir.file(each.myStorage) + "/vldsktop.log"));
        EXPECT_TRUE(std::filesystem::is_directory(dir.file(each.publicHtml)));
    }
}

TEST(CommandLine, ServeOnAPortInUseFailsClearly)
{
    // A listening socket on a port the kernel picks (the zeroed address asks for port 0) keeps
    // that port busy for serve.
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    // getsockname fills in the chosen port, which ntohs turns to host order for the --port
    // argument.
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);

    TempDir dir;
    // Settings are complete, so serve gets past its settings check and fails only on the port.
    ASSERT_EQ(runVelmoradesk({"set", "--profile-dir", dir.path(), "VelmoraInfo.Account=a@b.c", "VelmoraInfo.Password=pw",
                              "VelmoraInfo.NodeName=node", "GeneralInfo.UPnP=0"})
                  .exitStatus,
              0);
    const auto serve = runVelmoradesk({"serve", "--profile-dir", dir.path(), "--port", std::to_string(ntohs(address.sin_port))});
    ::close(blocker);
    // A port in use exits with 1, unlike the usage and settings errors, which exit with 2.
    EXPECT_EQ(serve.exitStatus, 1);
    EXPECT_NE(serve.err.find("cannot listen"), std::string::npos) << serve.err;
}

TEST(CommandLine, HelpAndUsageErrors)
{
    // Each subcommand's help exits 0 and names "velmoradesk <command>" on stdout.
    for (const char* command : {"serve", "set", "get"}) {
        const auto help = runVelmoradesk({command, "--help"});
        EXPECT_EQ(help.exitStatus, 0);
        EXPECT_NE(help.out.find(std::string("velmoradesk ") + command), std::string::npos);
    }
    EXPECT_EQ(runVelmoradesk({"--help"}).exitStatus, 0);
    // No arguments, an unknown command, a non-numeric port and an unknown option are all usage
    // errors with status 2.
    EXPECT_EQ(runVelmoradesk({}).exitStatus, 2);
    EXPECT_EQ(runVelmoradesk({"frobnicate"}).exitStatus, 2);
    EXPECT_EQ(runVelmoradesk({"serve", "--port", "http"}).exitStatus, 2);
    EXPECT_EQ(runVelmoradesk({"serve", "--bogus"}).exitStatus, 2);
}

}  // namespace
}  // namespace velmora::testing
