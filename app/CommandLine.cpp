/*
 * Dispatches the velmoradesk command line. runCommandLine answers help, version and the unlisted
 * update-check itself, picks the usage text of the named command, then has parseArguments split
 * the rest into options and positional words. Each runX function checks its positional words,
 * resolves the profile folder through AppPaths, does its work and returns an ExitStatus value.
 * Usage errors go to stderr with the command's usage and status 2, while help asked for explicitly
 * goes to stdout with status 0. Every command takes --profile-dir, and only serve takes --port and
 * --max-connections.
 */
#include "app/CommandLine.h"

#include "app/ServeCommand.h"
#include "app/UpdateCheckCommand.h"
#include "core/AppPaths.h"
#include "core/Profile.h"
#include "core/Text.h"
#include "plugins/PluginLoader.h"
#include "plugins/PluginTrust.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

namespace {

constexpr const char* kMainUsage =
    "Usage: velmoradesk COMMAND [OPTIONS]\n"
    "       velmoradesk [--profile-dir DIR]   (the desktop program, where it is built)\n"
    "\n"
    "Publishes your folders to browsers and WebDAV clients.\n"
    "\n"
    "Commands:\n"
    "  serve   run the server in the foreground\n"
    "  set     change settings of the profile\n"
    "  get     print one setting of the profile\n"
    "  plugin  trust a plug-in library\n"
    "\n"
    "Run 'velmoradesk COMMAND --help' for the options of a command.\n";

constexpr const char* kServeUsage =
    "Usage: velmoradesk serve [--profile-dir DIR] [--port N] [--max-connections N]\n"
    "\n"
    "Runs the server in the foreground until SIGINT or SIGTERM.\n"
    "\n"
    "  --profile-dir DIR     keep profile.ini (and the default folders) in DIR\n"
    "  --port N              listen on port N (default 8080; 0 takes a free port)\n"
    "  --max-connections N   serve at most N connections (default 512); beyond that the\n"
    "                        longest-idle one is closed to make room, or 503 when none is idle\n";

constexpr const char* kSetUsage =
    "Usage: velmoradesk set [--profile-dir DIR] Section.Key=Value ...\n"
    "\n"
    "Sets each key and saves the profile; nothing is written when any of them is refused.\n"
    "Example: velmoradesk set VelmoraInfo.Account=me@example.com VelmoraInfo.NodeName=mynode\n";

constexpr const char* kGetUsage =
    "Usage: velmoradesk get [--profile-dir DIR] Section.Key\n"
    "\n"
    "Prints the value of one key as the program reads it.\n";

constexpr const char* kPluginUsage =
    "Usage: velmoradesk plugin trust [--profile-dir DIR] FILE.so\n"
    "\n"
    "Copies the library into the profile's plugins folder (unless it is there already) and\n"
    "trusts it: its name and SHA-256 go into authed_plugin.db there. The server loads it from\n"
    "its next start on, for as long as the file stays unchanged.\n";

// An option given twice keeps the later value, since each occurrence overwrites its slot.
struct ParsedArguments {
    std::optional<std::string> profileDir;
    std::optional<std::string> port;
    std::optional<std::string> maxConnections;
    std::vector<std::string> positional;
    bool help = false;
};

// Splits the arguments of a command; options are --name VALUE or --name=VALUE.
std::optional<ParsedArguments> parseArguments(int argc, char** argv, bool serveOptions, std::string& error)
{
    ParsedArguments parsed;
    // Starts at index 2 because argv[0] is the program and argv[1] the command, which
    // runCommandLine has already read.
    for (int index = 2; index < argc; ++index) {
        std::string argument = argv[index];
        // Help is only acted on after the whole parse, so an unknown option anywhere still fails
        // even when --help is present.
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
            continue;
        }
        // Anything not starting with "--" is positional, including a lone "-" and single-dash
        // words other than -h.
        if (argument.rfind("--", 0) != 0) {
            parsed.positional.push_back(argument);
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        // Splits at the first '=', so a value may itself contain '='; for example
        // --profile-dir=/a=b gives the name --profile-dir and the value /a=b.
        if (const auto equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        // Stays null for an option this command does not accept, which turns into an
        // unknown-option error.
        std::optional<std::string>* target = nullptr;
        if (name == "--profile-dir")
            target = &parsed.profileDir;
        else if (serveOptions && name == "--port")
            target = &parsed.port;
        else if (serveOptions && name == "--max-connections")
            target = &parsed.maxConnections;
        if (!target) {
            error = "unknown option " + name;
            return std::nullopt;
        }
        // In the --name VALUE form the next argument is taken whatever it looks like, even one
        // starting with "--", and the loop skips past it.
        if (!value) {
            if (index + 1 >= argc) {
                error = name + " needs a value";
                return std::nullopt;
            }
            value = argv[++index];
        }
        *target = *value;
    }
    return parsed;
}

// Accepts only plain decimal digits, with no sign or spaces, and at most nine of them so std::stol
// cannot overflow before the range check; for example "08080" gives 8080, while "-1" and "1e3"
// give nothing.
std::optional<long> parseNumber(const std::string& text, long low, long high)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return std::nullopt;
    const long value = std::stol(text);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Sets the path before loading, so a later save() writes back to the same profile.ini.
Profile loadProfile(const AppPaths& paths)
{
    Profile profile;
    profile.profilePath = paths.profileFile();
    profile.load();
    return profile;
}

// All assignments are applied in memory and saved only after every one is accepted, so a refusal
// part way leaves the file as it was.
int runSet(const ParsedArguments& arguments)
{
    if (arguments.positional.empty()) {
        std::cerr << "velmoradesk set: no Section.Key=Value given\n" << kSetUsage;
        return kExitUsage;
    }
    const AppPaths paths = AppPaths::resolve(arguments.profileDir.value_or(""));
    Profile profile = loadProfile(paths);
    for (const auto& assignment : arguments.positional) {
        // Split at the first '=', so the value may contain '='; checking the key part is left to
        // Profile::setByName.
        const auto equals = assignment.find('=');
        if (equals == std::string::npos) {
            std::cerr << "velmoradesk set: '" << assignment << "' is not of the form Section.Key=Value\n";
            return kExitUsage;
        }
        const std::string problem = profile.setByName(assignment.substr(0, equals), assignment.substr(equals + 1));
        if (!problem.empty()) {
            std::cerr << "velmoradesk set: " << problem << "\n";
            return kExitUsage;
        }
    }
    // Refused input returns the usage status (2), while a write that fails returns the failure
    // status (1).
    if (!profile.save()) {
        std::cerr << "velmoradesk set: cannot write " << profile.profilePath << "\n";
        return kExitFailure;
    }
    return kExitOk;
}

// An unknown key is a usage error rather than an empty line, so a script can tell it apart from a
// key whose value is empty.
int runGet(const ParsedArguments& arguments)
{
    if (arguments.positional.size() != 1) {
        std::cerr << kGetUsage;
        return kExitUsage;
    }
    const AppPaths paths = AppPaths::resolve(arguments.profileDir.value_or(""));
    const Profile profile = loadProfile(paths);
    const auto value = profile.getByName(arguments.positional.front());
    if (!value) {
        std::cerr << "velmoradesk get: unknown key '" << arguments.positional.front() << "'\n";
        return kExitUsage;
    }
    std::cout << *value << "\n";
    return kExitOk;
}

// Port 0 is accepted, which lets the system choose, but the connection limit must be at least 1.
int runServe(const ParsedArguments& arguments)
{
    if (!arguments.positional.empty()) {
        std::cerr << "velmoradesk serve: unexpected argument '" << arguments.positional.front() << "'\n" << kServeUsage;
        return kExitUsage;
    }
    ServeOptions options;
    options.profileDir = arguments.profileDir.value_or("");
    if (arguments.port) {
        const auto port = parseNumber(*arguments.port, 0, 65535);
        if (!port) {
            std::cerr << "velmoradesk serve: --port takes a number from 0 to 65535\n";
            return kExitUsage;
        }
        options.port = static_cast<std::uint16_t>(*port);
    }
    if (arguments.maxConnections) {
        const auto limit = parseNumber(*arguments.maxConnections, 1, 1000000);
        if (!limit) {
            std::cerr << "velmoradesk serve: --max-connections takes a number from 1 to 1000000\n";
            return kExitUsage;
        }
        options.maxConnections = static_cast<std::size_t>(*limit);
    }
    // Every run of this process looks for the profile's plug-ins as it starts.
    installPluginLoader(AppPaths::resolve(options.profileDir).pluginFolder());
    return ServeCommand(options).run();
}

// Expects exactly "trust FILE". trustPlugin fills message with either the error or the success
// text, which is printed to stderr or stdout to match.
int runPlugin(const ParsedArguments& arguments)
{
    if (arguments.positional.size() != 2 || arguments.positional.front() != "trust") {
        std::cerr << kPluginUsage;
        return kExitUsage;
    }
    const AppPaths paths = AppPaths::resolve(arguments.profileDir.value_or(""));
    std::string message;
    if (!trustPlugin(paths.pluginFolder(), arguments.positional.back(), message)) {
        std::cerr << "velmoradesk plugin: " << message << "\n";
        return kExitFailure;
    }
    std::cout << message << "\n";
    return kExitOk;
}

}  // namespace

// With no arguments at all the main usage goes to stderr as a usage error; asked for with help, it
// goes to stdout with success.
int runCommandLine(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << kMainUsage;
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kMainUsage;
        return kExitOk;
    }
    if (command == "--version") {
        std::cout << "velmoradesk " << ServeCommand::version() << "\n";
        return kExitOk;
    }
    // A command for people and scripts that is not listed in the usage.
    if (command == "update-check")
        return runUpdateCheckCommand(argc, argv);
    // A null usage marks an unknown command. The chosen text is reused for that command's parse
    // errors and for its --help.
    const char* usage = command == "serve"    ? kServeUsage
                        : command == "set"    ? kSetUsage
                        : command == "get"    ? kGetUsage
                        : command == "plugin" ? kPluginUsage
                                              : nullptr;
    if (!usage) {
        std::cerr << "velmoradesk: unknown command '" << command << "'\n" << kMainUsage;
        return kExitUsage;
    }
    std::string error;
    // Only serve gets the port and connection options; for the other commands they are unknown
    // options.
    const auto arguments = parseArguments(argc, argv, command == "serve", error);
    if (!arguments) {
        std::cerr << "velmoradesk " << command << ": " << error << "\n" << usage;
        return kExitUsage;
    }
    if (arguments->help) {
        std::cout << usage;
        return kExitOk;
    }
    if (command == "set")
        return runSet(*arguments);
    if (command == "get")
        return runGet(*arguments);
    if (command == "plugin")
        return runPlugin(*arguments);
    // Only serve is left here, since usage was non-null for exactly four commands.
    return runServe(*arguments);
}

}  // namespace velmora
