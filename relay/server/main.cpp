// velmora-relay: lets internet clients reach nodes that sit behind NAT.
//   velmora-relay --config FILE
//   velmora-relay add-account FILE ACCOUNT --node NAME [--iterations N]

#include "core/DescriptorLimit.h"
#include "relay/protocol/TunnelOpening.h"
#include "relay/server/AccountStore.h"
#include "relay/server/RelayConfig.h"
#include "relay/server/RelayLog.h"
#include "relay/server/RelayServer.h"

#include <asio.hpp>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace velmora::relay;

// Prints both command forms to standard error and returns 2, the status main and addAccount hand
// back for any malformed command line.
int usage()
{
    std::cerr << "usage: velmora-relay --config FILE\n"
                 "       velmora-relay add-account ACCOUNTS-FILE ACCOUNT --node NODE [--iterations N]\n"
                 "add-account reads the password from the terminal (twice, not shown) or from the first\n"
                 "line of standard input.\n";
    return 2;
}

// Reads one line from standard input; on a terminal without echo.
bool readPassword(const char* prompt, std::string& password)
{
    // Only a terminal gets the prompt and loses its echo; when standard input is a pipe, the first
    // line is read as it stands, so a script can feed the password.
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    // saved keeps the terminal's settings so the same state is restored after the read, whether or
    // not getline succeeded.
    termios saved{};
    if (terminal) {
        std::cerr << prompt << std::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Clearing only ECHO keeps line mode, so the typed password still ends at Enter; TCSAFLUSH
        // also drops anything typed before the change.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool read = static_cast<bool>(std::getline(std::cin, password));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter the user pressed was not echoed, so a newline is written to keep later output
        // off the prompt line.
        std::cerr << "\n";
    }
    // A trailing CR from input with CR LF line ends is dropped, so "secret\r" becomes "secret".
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return read;
}

// args starts after "add-account": args[0] is the accounts file, args[1] the account, then option
// pairs in any order; a repeated option overwrites the earlier value.
int addAccount(const std::vector<std::string>& args)
{
    if (args.size() < 2) {
        return usage();
    }
    const std::string& file = args[0];
    const std::string& account = args[1];
    std::string node;
    std::uint32_t iterations = AccountStore::kDefaultIterations;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--node" && i + 1 < args.size()) {
            node = args[++i];
        } else if (args[i] == "--iterations" && i + 1 < args.size()) {
            // A value that is not a number parses as 0 and fails the minimum check below.
            iterations = static_cast<std::uint32_t>(std::strtoul(args[++i].c_str(), nullptr, 10));
        } else {
            return usage();
        }
    }
    if (!isValidAccountName(account)) {
        std::cerr << "velmora-relay: invalid account name \"" << account << "\" (no blanks, at most 64 bytes)\n";
        return 1;
    }
    // node stays empty when --node was not given, and an empty name fails this check, which makes
    // --node required.
    if (!isValidNodeName(node)) {
        std::cerr << "velmora-relay: --node NAME is needed: 1 to 64 letters, digits, '-', '_' or '.'\n";
        return 1;
    }
    if (iterations < 1000) {
        std::cerr << "velmora-relay: --iterations must be at least 1000\n";
        return 1;
    }
    std::string password;
    if (!readPassword("Password: ", password) || password.empty()) {
        std::cerr << "velmora-relay: no password given\n";
        return 1;
    }
    // The password is asked a second time only on a terminal; piped input is read once.
    if (::isatty(STDIN_FILENO)) {
        std::string again;
        if (!readPassword("Repeat password: ", again) || again != password) {
            std::cerr << "velmora-relay: the passwords differ\n";
            return 1;
        }
    }
    // The limit counts bytes, so a password in multibyte UTF-8 reaches it with fewer characters.
    if (password.size() > 64) {
        std::cerr << "velmora-relay: the password may have at most 64 bytes\n";
        return 1;
    }
    const std::optional<Account> created = AccountStore::create(account, node, password, iterations);
    std::string error;
    // create gives nothing only when hashing fails, and only addToFile fills error, so the message
    // matches whichever step failed.
    if (!created || !AccountStore::addToFile(file, *created, error)) {
        std::cerr << "velmora-relay: " << (created ? error : std::string("cannot hash the password")) << "\n";
        return 1;
    }
    std::cerr << "velmora-relay: account " << account << " serves node " << node << " (" << file << ")\n";
    return 0;
}

int run(const std::string& configPath)
{
    // The configuration comes first, then the accounts from the file it names; either failing ends
    // with status 1 before the server is built.
    const RelayConfigParse parsed = loadRelayConfig(configPath);
    if (!parsed.config) {
        std::cerr << "velmora-relay: " << parsed.error << "\n";
        return 1;
    }
    AccountsLoad accounts = AccountStore::load(parsed.config->accountsFile);
    if (!accounts.store) {
        std::cerr << "velmora-relay: " << accounts.error << "\n";
        return 1;
    }
    // Every node and every public connection holds a descriptor; the usual soft limit of
    // 1024 would cap the relay far below what the system allows.
    const std::size_t openFiles = velmora::DescriptorLimit::raise();
    // The concurrency hint of 1 matches the single thread that calls io.run() below.
    asio::io_context io(1);
    RelayServer server(io, *parsed.config, std::move(*accounts.store));
    std::string error;
    if (!server.start(error)) {
        std::cerr << "velmora-relay: " << error << "\n";
        return 1;
    }
    // The first signal drains (after the drain notice, if one is set); a second one during the
    // notice drains at once.
    asio::signal_set stopSignals(io, SIGTERM, SIGINT);
    // An asio signal_set wait fires once, so each handler re-arms itself through the std::function
    // it is stored in; the reference captures hold because these locals live until run returns. A
    // wait ending with an error code is not re-armed.
    std::function<void()> waitStop = [&] {
        stopSignals.async_wait([&](const asio::error_code& code, int) {
            if (!code) {
                server.drain();
                waitStop();
            }
        });
    };
    waitStop();
    asio::signal_set reloadSignal(io, SIGHUP);
    std::function<void()> waitReload = [&] {
        reloadSignal.async_wait([&](const asio::error_code& code, int) {
            if (!code) {
                // SIGHUP rereads the accounts file without a restart, re-arming itself the same
                // way.
                server.reloadAccounts();
                waitReload();
            }
        });
    };
    waitReload();
    ::signal(SIGPIPE, SIG_IGN);
    relayLog("velmora-relay ready " + server.boundAddresses() + " (open files limit " + std::to_string(openFiles) + ")");
    // The ready line also goes to standard output, where a parent process or script can wait for
    // it.
    std::cout << "velmora-relay ready " << server.boundAddresses() << std::endl;
    // Runs every handler on this thread and returns only once io has no outstanding work left or
    // is stopped.
    io.run();
    relayLog("velmora-relay stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // "--config FILE" must be the only arguments; anything else not starting with add-account
    // prints the usage.
    if (args.size() == 2 && args[0] == "--config") {
        return run(args[1]);
    }
    if (!args.empty() && args[0] == "add-account") {
        return addAccount({args.begin() + 1, args.end()});
    }
    return usage();
}
