#pragma once

#include <string>

namespace velmora {

// What a server run tells the window (or the console) that started it. The controller
// calls these synchronously on its own thread, in the order things happen; a receiver
// that draws on another thread copies the text before it returns.
class ServerEvents {
public:
    // The message numbers the desktop window receives these as.
    static constexpr unsigned kServerStateMessage = 1124;    // state words and the address pair
    static constexpr unsigned kServerAddressMessage = 1624;  // the router mapping

    // Texts of serverState with kind kStateWord.
    static constexpr const char* kConnect = "Connect";        // a run or a reconnection starts
    static constexpr const char* kLogout = "Logout";          // every listener runs
    static constexpr const char* kDisconnect = "Disconnect";  // the stop sequence starts
    static constexpr const char* kLogin = "Login";            // the stop sequence is over
    // Text of serverAddress when the router mapping is removed.
    static constexpr const char* kVisible = "visible";

    static constexpr int kStateWord = 0;
    // The local address, "/" and the address the relay gave; right after kLogout.
    static constexpr int kAddressPair = 1;

    virtual ~ServerEvents() = default;
    virtual void serverState(int kind, const std::string& text) = 0;
    // "none@<external address>:<external port>" after a router mapping, kVisible after its removal.
    virtual void serverAddress(const std::string& text) = 0;
};

}  // namespace velmora
