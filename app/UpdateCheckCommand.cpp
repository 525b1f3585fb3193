/*
 * Implements the update-check command. It parses its options and resolves the profile paths and
 * update settings. It then reads the local version file and fetches the published one through
 * UpdateCheck. Results go to standard output as labelled lines, while usage errors go to standard
 * error along with the usage text. The exit status tells a failed fetch apart from every other run
 * that reaches the end.
 */
#include "app/UpdateCheckCommand.h"

#include "app/CommandLine.h"
#include "core/AppPaths.h"
#include "update/UpdateCheck.h"
#include "update/UpdateSettings.h"

#include <iostream>
#include <string>

namespace velmora {

namespace {

constexpr const char* kUsage =
    "Usage: velmoradesk update-check [--profile-dir DIR] [--version-file FILE] [--ca-file FILE]\n"
    "\n"
    "Reads the program's version.ini, fetches the published one and prints both versions\n"
    "and whether they differ. Nothing is downloaded or started.\n"
    "\n"
    "  --profile-dir DIR     the profile folder, where the published file is fetched to\n"
    "  --version-file FILE   read FILE instead of the version.ini beside the program\n"
    "  --ca-file FILE        trust the certificate authorities in FILE instead of the system's\n"
    "\n"
    "Exit status: 0 when the check ran (or there is nothing to check), 1 when the published\n"
    "version could not be fetched.\n";

}  // namespace

int runUpdateCheckCommand(int argc, char** argv)
{
    std::string profileDir;
    std::string versionFile;
    std::string caFile;
    // Options start at argv[2], after the command word. Each flag takes the next argument as its
    // value, and a repeated flag keeps the last one given.
    for (int index = 2; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return kExitOk;
        }
        std::string* target = argument == "--profile-dir"    ? &profileDir
                            : argument == "--version-file" ? &versionFile
                            : argument == "--ca-file"      ? &caFile
                                                           : nullptr;
        // Rejects both an unknown word and a known flag given as the last argument, such as a
        // trailing --ca-file with no FILE after it.
        if (!target || index + 1 >= argc) {
            std::cerr << "velmoradesk update-check: " << (target ? argument + " needs a value" : "unknown argument " + argument)
                      << "\n"
                      << kUsage;
            return kExitUsage;
        }
        *target = argv[++index];
    }

    const AppPaths paths = AppPaths::resolve(profileDir);
    UpdateSettings settings = UpdateSettings::forProgram(paths);
    if (!versionFile.empty())
        settings.versionFile = versionFile;
    // Always assigned, so leaving out --ca-file stores an empty value over whatever forProgram
    // set.
    settings.caFile = caFile;
    UpdateCheck check(settings);
    if (!check.readLocalVersion()) {
        std::cout << "no check: " << check.failure() << "\n";
        return kExitOk;
    }
    std::cout << "installed: " << check.localVersion()->currentVersion << "\n";
    const bool differs = check.fetchPublishedVersion();
    // A failed fetch is recognised by the missing published version; the returned flag only says
    // whether the two versions differ.
    if (!check.publishedVersion()) {
        std::cout << "not fetched: " << check.failure() << "\n";
        return kExitFailure;
    }
    std::cout << "published: " << check.publishedVersion()->currentVersion << "\n";
    std::cout << "update: " << (differs ? "yes" : "no") << "\n";
    if (differs)
        std::cout << "installer: " << check.publishedVersion()->execDlUrl << "\n";
    return kExitOk;
}

}  // namespace velmora
