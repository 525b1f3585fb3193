#pragma once

#include <cstddef>
#include <sys/socket.h>

namespace velmora::relay {

class ICorvaneSocket;

// The node's side of the relay: settings, log-in and log-out of the one link to the relay,
// and the relay sockets that run over it. Settings take effect at the next Login.
class ICorvaneSdk {
public:
    using DisconnectHandler = void (*)(void* context);

    // The code of the last failed operation.
    virtual int GetLastError() const = 0;
    // "host:port" of the relay's node listener; account and password at most 64 bytes.
    virtual int SetBrokerAddress(const char* hostAndPort) = 0;
    virtual int SetAccount(const char* account) = 0;
    virtual int SetPassword(const char* password) = 0;
    // Only "AES128-SHA" (TLS 1.3 with TLS_AES_128_GCM_SHA256); any other fails the login
    // with CV_ERROR_NO_CIPHER.
    virtual int SetCipherSuite(const char* suite) = 0;
    // The three switches, all on by default: no delay of small writes, keep-alive probes
    // on the link, and the growth of stream windows on fast links.
    virtual int SetNoDelay(int on) = 0;
    virtual int SetKeepAlive(int on) = 0;
    virtual int SetWindowTuning(int on) = 0;
    // The address the relay gave this node at log-in (where browsers reach it).
    virtual const char* GetRelayAddress() const = 0;
    // 32 lower-case hexadecimal digits; a new login with the same id replaces a session of
    // this node the relay still holds.
    virtual int SetClientId(const char* clientId) = 0;
    // Non-zero on success; else GetLastError() tells why.
    virtual int Login() = 0;
    // Runs on a thread of its own, once per logged-in link, when the link drops or is
    // logged out.
    virtual void SetDisconnectHandler(DisconnectHandler handler, void* context) = 0;
    // Ends the link; waits for the disconnect handler to finish.
    virtual int Logout() = 0;
    // A new listening socket (argument 0); null without a logged-in link.
    virtual ICorvaneSocket* CreateSocket(int kind) = 0;
    // The numeric host and service of an address Accept wrote; 0 or -1.
    virtual int GetNameInfo(const sockaddr* address, socklen_t length, char* host, std::size_t hostSize,
                            char* service, std::size_t serviceSize, int flags) = 0;
    // Only mode 3 (a node that serves) is known.
    virtual int SetMode(int mode) = 0;

    // Beyond the contract above, what a self-run relay needs: the node name the relay
    // publishes this node under, and the CA file that signed the relay's certificate
    // (empty: the system's store).
    virtual int SetNodeName(const char* nodeName) = 0;
    virtual int SetBrokerCaFile(const char* path) = 0;

protected:
    ~ICorvaneSdk() = default;
};

}  // namespace velmora::relay
