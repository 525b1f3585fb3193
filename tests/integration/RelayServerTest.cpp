// The real velmora-relay on loopback, with small in-test nodes that speak the tunnel
// protocol over TLS verified against a CA the test makes.

#include "relay/protocol/ControlMessage.h"
#include "relay/protocol/FrameDecoder.h"
#include "relay/protocol/FramePayloads.h"
#include "relay/protocol/TunnelOpening.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <set>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::relay {
namespace {

using velmora::testing::RawClient;
using velmora::testing::TempDir;
using velmora::testing::parseResponse;
using velmora::testing::readFile;
using velmora::testing::writeFile;
using namespace std::chrono_literals;

// Runs the command through std::system with both output streams sent to /dev/null, so callers see
// only the status; 0 means success and anything else fails the ASSERT_EQ that wraps each call.
int shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// A test CA and a relay certificate for 127.0.0.1 signed by it.
void makeCertificates(const TempDir& dir)
{
    // Every file is written into the test's own temporary directory, so the relay's config can
    // refer to them by bare names such as relay.crt.
    const std::string d = dir.path();
    // Makes a self-signed CA on a P-256 key, marked critical CA:TRUE with keyCertSign, so it can
    // verify the relay certificate signed below.
    ASSERT_EQ(shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=TestCA"
                    " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
                    " -keyout " + d + "/ca.key -out " + d + "/ca.crt"), 0);
    writeFile(d + "/ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    // A key and signing request for the relay; it becomes a certificate only in the next step,
    // when the CA signs it.
    ASSERT_EQ(shell("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1"
                    " -keyout " + d + "/relay.key -out " + d + "/relay.csr"), 0);
    // Signs the request with the CA and adds the subjectAltName from ext.cnf; -CAcreateserial
    // writes a serial file beside the CA so the signing succeeds without one.
    ASSERT_EQ(shell("openssl x509 -req -in " + d + "/relay.csr -CA " + d + "/ca.crt -CAkey " + d +
                    "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/relay.crt"), 0);
}

// velmora-relay in a child process; its log goes to a file the test reads.
class RelayProcess {
public:
    // descriptorLimit, when not 0, is the relay's limit of open files.
    RelayProcess(const std::string& config, const std::string& logPath, std::size_t descriptorLimit = 0)
    {
        // The pipe carries the relay's stdout back to the test, which waits on it for the relay's
        // first line; stderr goes to the log file instead.
        int out[2];
        if (::pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        // In the child, stdout becomes the pipe's write end and stderr the log file, then execl
        // replaces the process; 127 is the exit status if execl returns.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            // O_TRUNC empties any earlier log, so later find() calls see only this run.
            const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, STDERR_FILENO);
            ::close(out[0]);
            // The limit is set in the child before exec, so only the relay process runs with it
            // and the test keeps its own.
            if (descriptorLimit != 0) {
                // Soft and hard limits are both set, so the relay cannot raise its own limit back
                // up.
                const rlimit limit{descriptorLimit, descriptorLimit};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            ::execl(VELMORA_RELAY_BINARY, VELMORA_RELAY_BINARY, "--config", config.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent closed the write end, so a read that returns 0 means the relay closed stdout
        // or exited before printing a line.
        m_stdout = out[0];
        // Collects stdout until the first newline, 20 s pass or the pipe ends; poll with a 200 ms
        // timeout lets the loop check the deadline while nothing arrives.
        std::string line;
        pollfd wait{m_stdout, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&wait, 1, 200) <= 0) {
                continue;
            }
            char chunk[256];
            const ssize_t got = ::read(m_stdout, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            line.append(chunk, static_cast<std::size_t>(got));
        }
        // If no newline came, npos keeps the whole text read so far, and the port lookups below
        // fail on it.
        m_ready = line.substr(0, line.find('\n'));
        m_nodePort = portAfter("nodes=");
        m_port8080 = portAfter(" 8080=");
        m_port80 = portAfter(" 80=");
        // Only the node port is checked: without it no TestNode can connect. The child is killed
        // so no relay outlives the failed fixture, and the log is put in the message.
        if (m_nodePort == 0) {
            stop(SIGKILL);
            throw std::runtime_error("relay did not become ready: '" + m_ready + "' " + readFile(logPath));
        }
    }
    // Gives the relay SIGTERM and 15 s to exit, then SIGKILL; m_pid > 0 skips this when stop() has
    // already reaped the child.
    ~RelayProcess()
    {
        if (m_pid > 0 && stop(SIGTERM) < 0) {
            stop(SIGKILL);
        }
        ::close(m_stdout);
    }

    // Sends the signal, then polls waitpid every 20 ms until the child exits or the timeout
    // passes. Returns the exit status, or 128 plus the signal number for a child ended by a
    // signal, or -1 on timeout. With signal 0 nothing is delivered, so it only waits for an exit
    // already under way.
    int stop(int signal, std::chrono::milliseconds timeout = 15s)
    {
        // Once the child is reaped, repeated calls return the saved status and send no signal.
        if (m_pid <= 0) {
            return m_status;
        }
        ::kill(m_pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // m_pid goes to -1 at once, so later calls and the destructor never signal or wait
                // on a pid that may be reused.
                m_pid = -1;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    // Unlike stop(), this neither waits nor checks m_pid, so it is meant for signals such as
    // SIGHUP the relay handles while it runs on.
    void signal(int number) { ::kill(m_pid, number); }
    pid_t pid() const { return m_pid; }

    std::uint16_t nodePort() const { return m_nodePort; }
    std::uint16_t port8080() const { return m_port8080; }
    std::uint16_t port80() const { return m_port80; }

private:
    // Returns 0 when the key is missing. Otherwise it parses the number after the first colon that
    // follows the key; atoi stops at the first non-digit, so text after the port is ignored.
    std::uint16_t portAfter(const std::string& key) const
    {
        const std::size_t at = m_ready.find(key);
        if (at == std::string::npos) {
            return 0;
        }
        const std::size_t colon = m_ready.find(':', at);
        return static_cast<std::uint16_t>(std::atoi(m_ready.c_str() + colon + 1));
    }

    // -1 until fork, and again after stop() reaps the child.
    pid_t m_pid = -1;
    // The last status stop() saw; -1 until the child has been reaped.
    int m_status = -1;
    int m_stdout = -1;
    std::string m_ready;
    std::uint16_t m_nodePort = 0, m_port8080 = 0, m_port80 = 0;
};

// A node that speaks the tunnel protocol with blocking OpenSSL calls. After login, a thread
// answers every request head it receives with a small page naming what it saw.
class TestNode {
public:
    // SIGPIPE is ignored for the whole test process, not just this node, and stays ignored after
    // the node is gone.
    TestNode(std::uint16_t port, const std::string& caFile, const std::string& node) : m_node(node)
    {
        // A write to a link the relay has closed must fail, not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        // The node accepts only TLS 1.3 with one cipher suite and verifies the relay against the
        // test CA; SSL_VERIFY_PEER makes SSL_connect fail when that check does not pass.
        m_context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(m_context, TLS1_3_VERSION);
        SSL_CTX_set_ciphersuites(m_context, "TLS_AES_128_GCM_SHA256");
        SSL_CTX_load_verify_locations(m_context, caFile.c_str(), nullptr);
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("connect to relay failed");
        }
        m_ssl = SSL_new(m_context);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), "127.0.0.1");
        SSL_set_fd(m_ssl, m_socket);
        // A blocking handshake; the socket stays blocking for the node's whole life, so every
        // later SSL_read waits for data.
        if (SSL_connect(m_ssl) != 1) {
            throw std::runtime_error("TLS handshake with the relay failed");
        }
    }
    // The order matters: shutting the socket first makes the serve thread's blocked SSL_read fail
    // so its loop ends and join returns; SSL_free comes only after the join because that thread
    // uses m_ssl until then.
    ~TestNode()
    {
        closeLink();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
        ::close(m_socket);
    }

    // Uses a plain socket shutdown with no TLS close_notify, so the relay sees the link end
    // without a clean TLS close.
    void closeLink() { ::shutdown(m_socket, SHUT_RDWR); }

    // The code of LOGIN_RESULT, or -status when the opening itself was refused.
    int login(const std::string& account, const std::string& password,
              const std::string& clientId = "0123456789abcdef0123456789abcdef")
    {
        // The opening response is read one byte at a time until parseTunnelOpeningResponse stops
        // asking for more, so no byte past the response head leaves the TLS stream; frames that
        // follow are read later by m_decoder and would be lost if read here.
        write(tunnelOpeningRequest(m_node, "127.0.0.1"));
        std::string head;
        OpeningParse opening;
        while ((opening = parseTunnelOpeningResponse(head)).status == OpeningParse::Status::NeedMore) {
            char byte;
            // A closed link or TLS error during the opening gives -1, the same value as a bad
            // login answer.
            if (SSL_read(m_ssl, &byte, 1) != 1) {
                return -1;
            }
            head.push_back(byte);
        }
        // Any status but 101 is returned negated, for example 400 gives -400, so it cannot be
        // taken for a LOGIN_RESULT code.
        if (opening.statusCode != 101) {
            return -opening.statusCode;
        }
        // The login goes on stream 0 as a Control frame; the reply must be the very next frame,
        // with no PING answered in between as listen() does.
        sendFrame(FrameType::Control, 0, 0, encodeControl(LoginMessage{account, password, clientId, 3, 0}));
        const std::optional<Frame> answer = readFrame();
        if (!answer || answer->type != FrameType::Control) {
            return -1;
        }
        const auto result = decodeControl(answer->payload);
        // A Control frame that decodes to any other message also returns -1.
        const auto* login = result ? std::get_if<LoginResultMessage>(&*result) : nullptr;
        if (!login) {
            return -1;
        }
        // Stored for every LOGIN_RESULT, whatever its code.
        m_address = login->address;
        return static_cast<int>(login->code);
    }

    // Must run before serve(): it reads frames on the calling thread, and the serve thread would
    // compete for them. PINGs that come first are answered and skipped.
    bool listen(std::uint16_t port)
    {
        sendFrame(FrameType::Control, 0, 0, encodeControl(ListenMessage{port}));
        for (;;) {
            const std::optional<Frame> frame = readFrame();
            if (!frame) {
                return false;
            }
            if (frame->type == FrameType::Ping) {
                sendFrame(FrameType::Pong, 0, 0, frame->payload);
                continue;
            }
            const auto result = decodeControl(frame->payload);
            const auto* listen = result ? std::get_if<ListenResultMessage>(&*result) : nullptr;
            // True only when the first non-PING frame is a LISTEN_RESULT for the same port with
            // code 0; a frame of any other kind ends the wait with false.
            return listen && listen->port == port && listen->code == 0;
        }
    }

    void serve()
    {
        // From here on the thread owns all reading from the link, and it ends only when readFrame
        // fails, for example after closeLink().
        m_thread = std::thread([this] { serveLoop(); });
    }

    const std::string& address() const { return m_address; }
    // Returns a copy taken under the lock, so the test can look through it while the serve thread
    // adds more.
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // The code of the GOAWAY the relay sent, once it has come.
    std::optional<std::uint32_t> waitForGoAway(std::chrono::milliseconds timeout)
    {
        // Returns the saved code as soon as a GOAWAY has come, or nullopt when none came within
        // the timeout.
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_goAway.has_value(); });
        return m_goAway;
    }
    // True once serveLoop has ended because the link closed or a frame could not be read; false if
    // that did not happen within the timeout.
    bool waitForLinkEnd(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_linkEnded; });
    }

private:
    // Writes are serialised by their own mutex so whole frames from different callers cannot
    // interleave on the link. The SSL_write result is not checked, so a write that fails goes
    // unnoticed here.
    void write(const std::string& bytes)
    {
        std::lock_guard lock(m_writeMutex);
        SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()));
    }
    void sendFrame(FrameType type, std::uint16_t flags, std::uint32_t stream, std::string_view payload)
    {
        std::string frame;
        appendFrame(frame, type, flags, stream, payload);
        write(frame);
    }
    // First takes any frame already buffered in the decoder, so frames that came in one TLS record
    // are all returned before the next read. A malformed frame, a closed link or a TLS error gives
    // nullopt.
    std::optional<Frame> readFrame()
    {
        for (;;) {
            const FrameParse parse = m_decoder.next();
            if (parse.status == FrameParse::Status::Complete) {
                return Frame{parse.type, parse.flags, parse.streamId, std::string(parse.payload)};
            }
            if (parse.status == FrameParse::Status::Malformed) {
                return std::nullopt;
            }
            // 16384 bytes is enough for one full TLS record per read; a record larger than the
            // buffer would simply take more reads.
            char buffer[16384];
            const int got = SSL_read(m_ssl, buffer, sizeof buffer);
            if (got <= 0) {
                return std::nullopt;
            }
            m_decoder.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
        }
    }

    // Sends what a stream has queued, within the credit the relay granted for it.
    struct Outgoing {
        std::string bytes;
        std::size_t offset = 0;
        // Credit is what the node may still send on the stream; each sent byte uses one, and
        // flush() stops at zero.
        std::uint64_t credit = kInitialStreamCredit;
        // Set once the client's data has ended with FIN; the node's own FIN is sent only after all
        // queued bytes have gone out.
        bool finAfter = false;
    };
    // Sends queued bytes in DATA frames no larger than the remaining bytes, the credit or
    // kMaxFramePayload. For example, with 10000 bytes queued, 4000 credit and a larger frame
    // limit, one 4000-byte frame goes out, credit falls to 0 and the other 6000 wait for a WINDOW.
    void flush(std::uint32_t stream, Outgoing& out)
    {
        while (out.offset < out.bytes.size() && out.credit > 0) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(
                {out.bytes.size() - out.offset, out.credit, kMaxFramePayload}));
            sendFrame(FrameType::Data, 0, stream, std::string_view(out.bytes).substr(out.offset, count));
            out.offset += count;
            out.credit -= count;
            // m_sent counts every data byte sent on every stream; the slow-client test reads it to
            // see how far the relay's windows let the node get.
            m_sent += count;
        }
        // The buffer is cleared only once all of it has gone, and the FIN goes only then, after
        // the last data.
        if (out.offset == out.bytes.size()) {
            out.bytes.clear();
            out.offset = 0;
            if (out.finAfter) {
                sendFrame(FrameType::Data, kFlagFin, stream, {});
                out.finAfter = false;
            }
        }
    }

    // Tracks each stream in per-stream maps: request bytes not yet answered, the client address
    // from OPEN and the answer waiting for credit. Runs until readFrame fails, then marks the link
    // as ended for waitForLinkEnd.
    void serveLoop()
    {
        std::map<std::uint32_t, std::string> received;
        std::map<std::uint32_t, std::string> peers;
        std::map<std::uint32_t, Outgoing> outgoing;
        std::set<std::uint32_t> refused;
        while (const std::optional<Frame> frame = readFrame()) {
            // Frames for a refused stream are dropped, which includes the request head the relay
            // sends right behind its OPEN.
            if (refused.count(frame->streamId) != 0) {
                continue;  // the request head that followed a refused OPEN
            }
            if (frame->type == FrameType::Ping) {
                sendFrame(FrameType::Pong, 0, 0, frame->payload);
            } else if (frame->type == FrameType::GoAway) {
                std::lock_guard lock(m_mutex);
                // decodeGoAway's result is dereferenced unchecked, so this expects a well-formed
                // GOAWAY payload.
                m_goAway = decodeGoAway(frame->payload)->code;
                m_changed.notify_all();
            } else if (frame->type == FrameType::Open) {
                // A refusal is a WINDOW frame with the RST flag and a zero value, sent without
                // decoding the OPEN.
                if (m_refuseStreams) {
                    refused.insert(frame->streamId);
                    sendFrame(FrameType::Window, kFlagRst, frame->streamId, encodeWindow(0));
                    continue;
                }
                const OpenRequest open = *decodeOpen(frame->payload);
                in_addr address{htonl(open.peerAddress)};
                peers[frame->streamId] = std::string(inet_ntoa(address));
                // A fresh entry starts the stream with the initial credit, even if a WINDOW has
                // already created one.
                outgoing[frame->streamId] = Outgoing{};
            } else if (frame->type == FrameType::Window) {
                // operator[] makes an entry with the initial credit when a WINDOW comes for a
                // stream the node does not know yet.
                Outgoing& out = outgoing[frame->streamId];
                out.credit += decodeWindow(frame->payload).value_or(0);
                flush(frame->streamId, out);
            } else if (frame->type == FrameType::Data) {
                std::string& bytes = received[frame->streamId];
                bytes += frame->payload;
                Outgoing& out = outgoing[frame->streamId];
                std::size_t end;
                while ((end = bytes.find("\r\n\r\n")) != std::string::npos) {
                    const std::string head = bytes.substr(0, end + 4);
                    bytes.erase(0, end + 4);
                    out.bytes += answer(head, peers[frame->streamId]);
                }
                // On RST the stream's buffers are dropped with any answers just queued, and
                // nothing is sent on it.
                if (frame->flags & kFlagRst) {
                    received.erase(frame->streamId);
                    outgoing.erase(frame->streamId);
                    continue;
                }
                // Copied from each DATA frame, so a FIN makes the node end its side once
                // everything queued has been sent.
                out.finAfter = (frame->flags & kFlagFin) != 0;
                flush(frame->streamId, out);
            }
        }
        std::lock_guard lock(m_mutex);
        m_linkEnded = true;
        m_changed.notify_all();
    }

    // A small page naming what the node saw; a request under /big/ gets kBigBody bytes.
    std::string answer(const std::string& head, const std::string& peer)
    {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(head);
        }
        std::string vnhost;
        // The search starts at the first CRLF, so the request line is skipped; each later header
        // whose name is x-vnhost in any letter case adds "[value]" with the text after the colon,
        // leading space included, which is why tests expect "[ alpha]".
        for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos; at += 2) {
            // For the CRLF just before the final CRLF the line is empty; for the final CRLF it
            // runs to the end of the head, also empty, so neither matches.
            const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
            if (::strncasecmp(line.c_str(), "x-vnhost:", 9) == 0) {
                vnhost += "[" + line.substr(9) + "]";
            }
        }
        // Only the request line is checked for "/big/", so the same text in a header does not give
        // the large body.
        const std::string line = head.substr(0, head.find("\r\n"));
        const std::string body = line.find("/big/") != std::string::npos
                                     ? bigBody()
                                     : "node=" + m_node + " vnhost=" + vnhost + " peer=" + peer + " line=" + line;
        // Content-Length always matches the body, so a keep-alive client can read answers one
        // after another on one connection.
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

public:
    // 32 MiB, far more than the stream's initial credit, so most of this answer can go out only as
    // the relay grants windows.
    static constexpr std::size_t kBigBody = 32 * 1024 * 1024;
    static std::string bigBody()
    {
        // Each byte is its index modulo 251, a pattern that repeats every 251 bytes, so lost,
        // doubled or reordered chunks change the content the test compares.
        std::string body(kBigBody, '\0');
        for (std::size_t i = 0; i < body.size(); ++i) {
            body[i] = static_cast<char>(i % 251);
        }
        return body;
    }
    std::uint64_t bytesSent() const { return m_sent; }
    // Every stream opened from now on is refused, as by a node whose accept queue is full.
    void refuseStreams() { m_refuseStreams = true; }

private:
    std::string m_node;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    int m_socket = -1;
    FrameDecoder m_decoder;
    std::string m_address;
    std::thread m_thread;
    // Written by the serve thread and read by the test thread, hence atomic.
    std::atomic<std::uint64_t> m_sent{0};
    std::atomic<bool> m_refuseStreams{false};
    std::mutex m_writeMutex;
    // Guards m_requests, m_goAway and m_linkEnded, and m_changed waits on it; mutable so the const
    // requests() can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    std::optional<std::uint32_t> m_goAway;
    bool m_linkEnded = false;
};

class RelayServerTest : public ::testing::Test {
protected:
    // Each test gets new certificates, three accounts and its own relay. Listeners use port 0 so
    // the system picks free ports, which RelayProcess reads back from the relay's ready line.
    void SetUp() override
    {
        makeCertificates(m_dir);
        addAccount("alpha@example.com", "alpha", "alpha-pass");
        addAccount("beta@example.com", "beta", "beta-pass");
        addAccount("gamma@example.com", "gamma", "gamma-pass");
        // extraSettings() is placed inside the [relay] section, before the first [public] section,
        // so an override must end each setting with a newline.
        writeFile(m_dir.file("relay.conf"),
                  "[relay]\n"
                  "node_listen = 127.0.0.1:0\n"
                  "node_certificate = relay.crt\n"
                  "node_private_key = relay.key\n"
                  "accounts = accounts\n"
                  "drain_seconds = 5\n"
                  "node_memory_budget = 1M\n" +
                      extraSettings() +
                  "[public 8080]\n"
                  "listen = 127.0.0.1:0\n"
                  "[public 80]\n"
                  "listen = 127.0.0.1:0\n"
                  "certificate = relay.crt\n"
                  "private_key = relay.key\n");
        // The virtual calls here dispatch to a derived fixture's overrides because SetUp runs
        // after the fixture is fully built.
        m_relay = std::make_unique<RelayProcess>(m_dir.file("relay.conf"), log(), descriptorLimit());
    }

    // More [relay] settings for a fixture of its own.
    virtual std::string extraSettings() const { return {}; }
    // The relay's limit of open files for a fixture of its own; 0 leaves it as it is.
    virtual std::size_t descriptorLimit() const { return 0; }

    void addAccount(const std::string& account, const std::string& node, const std::string& password)
    {
        // The password goes to add-account on stdin through echo inside single quotes, which is
        // enough for the fixed passwords used here. --iterations 1000 makes each account entry
        // quick to create.
        ASSERT_EQ(shell("echo '" + password + "' | " VELMORA_RELAY_BINARY " add-account " + m_dir.file("accounts") +
                        " " + account + " --node " + node + " --iterations 1000"),
                  0);
    }

    // Login and every listen are done before serve(), because both read from the link on the
    // caller's thread; a failing step is reported with EXPECT and the node is still returned.
    std::unique_ptr<TestNode> loggedInNode(const std::string& account, const std::string& node,
                                           const std::string& password, std::vector<std::uint16_t> ports = {8080})
    {
        auto testNode = std::make_unique<TestNode>(m_relay->nodePort(), m_dir.file("ca.crt"), node);
        EXPECT_EQ(testNode->login(account, password), 0);
        for (std::uint16_t port : ports) {
            EXPECT_TRUE(testNode->listen(port));
        }
        testNode->serve();
        return testNode;
    }

    // One client, one request, one response; the connection closes when client goes out of scope.
    std::string request(std::uint16_t port, const std::string& bytes)
    {
        RawClient client(port);
        client.send(bytes);
        return client.readResponse();
    }

    std::string log() const { return m_dir.file("relay.log"); }

    TempDir m_dir;
    std::unique_ptr<RelayProcess> m_relay;
};

// A relay allowed few open files.
class RelayOutOfFilesTest : public RelayServerTest {
protected:
    // 48 open files for the relay, against the 80 clients the test below opens.
    std::size_t descriptorLimit() const override { return 48; }
};

// Clients that take every descriptor: the relay waits for one to come free instead of
// accepting again at once (the accept would fail at once again and keep its one thread
// busy), and serves again when they leave.
TEST_F(RelayOutOfFilesTest, WaitsForAFreeDescriptorWithoutSpinningAndServesAgain)
{
    // The skip comes before any client is opened, so nothing else in the test runs.
    if (velmora::testing::kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers' runtime cannot work in a process out of open files";
    std::vector<std::unique_ptr<RawClient>> clients;
    // 80 clients are more than the 48 files the relay may hold, so its accepts start failing with
    // too many open files.
    for (int index = 0; index < 80; ++index)
        clients.push_back(std::make_unique<RawClient>(m_relay->port8080()));
    // Gives the relay time to reach the limit before its CPU use is measured.
    std::this_thread::sleep_for(500ms);
    // Sums two fields of the relay's /proc stat entry, read as clock ticks, and compares the rise
    // over one second with half of _SC_CLK_TCK, that is under half a second of CPU in that second.
    const auto cpuTicks = [&] {
        const std::vector<std::string> field = velmora::testing::procStatFields("/proc/" + std::to_string(m_relay->pid()) + "/stat");
        return std::stol(field.at(11)) + std::stol(field.at(12));
    };
    const long before = cpuTicks();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpuTicks() - before, ::sysconf(_SC_CLK_TCK) / 2) << "the relay kept its thread busy while out of files";
    EXPECT_NE(readFile(log()).find("accept failed: Too many open files; trying again every 100 ms"), std::string::npos);

    // Closing every client frees descriptors; after 500 ms a new request must get the relay's own
    // 404, which shows it accepts again.
    clients.clear();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(parseResponse(request(m_relay->port8080(), "GET /nobody/ HTTP/1.1\r\n\r\n")).statusLine,
              "HTTP/1.1 404 Not Found");
}

TEST_F(RelayServerTest, RoutesRequestsToTheNodeWithItsOwnVnhostOnly)
{
    const auto alpha = loggedInNode("alpha@example.com", "alpha", "alpha-pass");
    // The address from LOGIN_RESULT is the public 8080 URL with the node's name as the first path
    // part.
    EXPECT_EQ(alpha->address(), "http://127.0.0.1:" + std::to_string(m_relay->port8080()) + "/alpha/");

    RawClient client(m_relay->port8080());
    // The client's own X-VnHost names beta, yet the node sees only "[ alpha]", so the relay drops
    // the client's value and adds its own.
    client.send("GET /alpha/MyStorage/a.txt HTTP/1.1\r\nHost: r\r\nX-VnHost: beta\r\n\r\n");
    const auto first = parseResponse(client.readResponse());
    EXPECT_EQ(first.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(first.body, "node=alpha vnhost=[ alpha] peer=127.0.0.1 line=GET /alpha/MyStorage/a.txt HTTP/1.1");
    // The same connection carries the next request, rewritten the same way.
    client.send("GET http://127.0.0.1/alpha/b HTTP/1.1\r\nx-vnhost: gamma\r\n\r\n");
    EXPECT_EQ(parseResponse(client.readResponse()).body,
              "node=alpha vnhost=[ alpha] peer=127.0.0.1 line=GET /alpha/b HTTP/1.1");
}

TEST_F(RelayServerTest, RequestsTheRelayCannotRouteGetItsOwnPages)
{
    const auto alpha = loggedInNode("alpha@example.com", "alpha", "alpha-pass");
    struct Case {
        const char* name;
        std::uint16_t port;
        std::string request;
        std::string status;
    };
    // Each case is answered by the relay itself with an HTML page, so the check after the loop
    // expects alpha to have seen no request at all.
    const std::vector<Case> cases = {
        {"unknown node", m_relay->port8080(), "GET /nobody/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"node offline", m_relay->port8080(), "GET /beta/ HTTP/1.1\r\n\r\n", "HTTP/1.1 503 Service Unavailable"},
        {"malformed head", m_relay->port8080(), "GET /alpha/ HTTP/1.1\r\nbad line\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"both framings", m_relay->port8080(),
         "POST /alpha/ HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"head too large", m_relay->port8080(), "GET /alpha/ HTTP/1.1\r\nA: " + std::string(70000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const Case& c : cases) {
        const auto response = parseResponse(request(c.port, c.request));
        EXPECT_EQ(response.statusLine, c.status) << c.name;
        EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8") << c.name;
    }
    EXPECT_TRUE(alpha->requests().empty());

    // Alpha does not listen on 80: that listener (HTTPS) answers 503 for it.
    const auto viaTls = velmora::testing::runCurl(
        {"--cacert", m_dir.file("ca.crt"), "https://127.0.0.1:" + std::to_string(m_relay->port80()) + "/alpha/"});
    EXPECT_EQ(viaTls.httpStatus, 503);

    const std::string logText = readFile(log());
    EXPECT_NE(logText.find("refused request 404 port=8080 node=nobody from=127.0.0.1:"), std::string::npos) << logText;
    EXPECT_NE(logText.find("refused request 503 port=8080 node=beta"), std::string::npos);
    EXPECT_NE(logText.find("refused request 503 port=80 node=alpha"), std::string::npos);
}

// The request head goes out right behind the OPEN, before the node has taken the stream: a
// node that refuses it must still leave the client a 503, and the link must carry on.
TEST_F(RelayServerTest, AStreamTheNodeRefusesIsAnswered503AndTheLinkCarriesOn)
{
    const auto alpha = loggedInNode("alpha@example.com", "alpha", "alpha-pass");
    // The flag is set after login and listen, so only streams opened by the request below are
    // refused.
    alpha->refuseStreams();
    const auto response = parseResponse(request(m_relay->port8080(), "POST /alpha/x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"));
    EXPECT_EQ(response.statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(alpha->requests().empty());
    EXPECT_NE(readFile(log()).find("refused request 503 port=8080 node=alpha from=127.0.0.1:"), std::string::npos);
    // The link must still be open 200 ms later: refusing one stream ends neither the session nor
    // the link.
    EXPECT_FALSE(alpha->waitForLinkEnd(std::chrono::milliseconds(200)));
}

TEST_F(RelayServerTest, TwoNodesNeverSeeEachOthersRequests)
{
    // Both nodes listen on 8080 and 80, so the HTTPS request to port 80 below can reach beta.
    const auto alpha = loggedInNode("alpha@example.com", "alpha", "alpha-pass", {8080, 80});
    const auto beta = loggedInNode("beta@example.com", "beta", "beta-pass", {8080, 80});

    EXPECT_NE(request(m_relay->port8080(), "GET /alpha/1 HTTP/1.1\r\n\r\n").find("node=alpha"), std::string::npos);
    EXPECT_NE(request(m_relay->port8080(), "GET /beta/2 HTTP/1.1\r\n\r\n").find("node=beta"), std::string::npos);
    const auto viaTls = velmora::testing::runCurl(
        {"--cacert", m_dir.file("ca.crt"), "https://127.0.0.1:" + std::to_string(m_relay->port80()) + "/beta/3"});
    EXPECT_EQ(viaTls.httpStatus, 200);
    EXPECT_NE(viaTls.body.find("node=beta vnhost=[ beta]"), std::string::npos) << viaTls.body;

    // A keep-alive connection that turns to another node gets the first answer, then ends;
    // the smuggled request never reaches either node.
    RawClient client(m_relay->port8080());
    // Two pipelined requests on one connection for different nodes: only the first is answered,
    // then the relay closes it, and /beta/5 reaches neither node.
    client.send("GET /alpha/4 HTTP/1.1\r\n\r\nGET /beta/5 HTTP/1.1\r\n\r\n");
    const std::string answers = client.readUntilClosed();
    EXPECT_NE(answers.find("line=GET /alpha/4 HTTP/1.1"), std::string::npos) << answers;
    EXPECT_EQ(answers.find("/beta/5"), std::string::npos) << answers;

    // A smuggling attempt behind a good request: the good one is answered, then 400.
    RawClient smuggler(m_relay->port8080());
    // A good request, then one with both Content-Length and chunked framing, then a GET hidden in
    // the body bytes; the relay answers the first and returns 400 for the second, and /alpha/7 and
    // /beta/8 reach no node.
    smuggler.send("GET /alpha/6 HTTP/1.1\r\n\r\n"
                  "POST /alpha/7 HTTP/1.1\r\nContent-Length: 30\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "0\r\n\r\nGET /beta/8 HTTP/1.1\r\n\r\n");
    const std::string smuggled = smuggler.readUntilClosed();
    EXPECT_NE(smuggled.find("line=GET /alpha/6"), std::string::npos) << smuggled;
    EXPECT_NE(smuggled.find("HTTP/1.1 400 Bad Request"), std::string::npos) << smuggled;

    // The pause lets any head the relay may have forwarded reach the nodes before their lists are
    // checked.
    std::this_thread::sleep_for(200ms);
    for (const std::string& head : alpha->requests()) {
        EXPECT_EQ(head.find("/beta/"), std::string::npos) << head;
        EXPECT_EQ(head.find("/alpha/7"), std::string::npos) << head;
    }
    for (const std::string& head : beta->requests()) {
        EXPECT_EQ(head.find("/alpha/"), std::string::npos) << head;
        EXPECT_EQ(head.find("/beta/5"), std::string::npos) << head;
        EXPECT_EQ(head.find("/beta/8"), std::string::npos) << head;
    }
    // Exact counts show nothing else got through: alpha saw 1, 4 and 6, beta saw 2 and the HTTPS
    // request 3.
    EXPECT_EQ(alpha->requests().size(), 3U);  // 1, 4 and 6
    EXPECT_EQ(beta->requests().size(), 2U);   // 2 and 3
}

TEST_F(RelayServerTest, LoginsAreRefusedWithTheCodeTheNodeActsOn)
{
    const auto alpha = loggedInNode("alpha@example.com", "alpha", "alpha-pass");
    struct Case {
        const char* name;
        std::string account, node, password, clientId;
        int code;
    };
    // Codes are the LOGIN_RESULT values the relay sends; the last case is refused at the tunnel
    // opening, so login() gives the negated HTTP status.
    const std::vector<Case> cases = {
        {"wrong password", "beta@example.com", "beta", "nope", "0123456789abcdef0123456789abcdef", 14},
        {"unknown account", "who@example.com", "beta", "beta-pass", "0123456789abcdef0123456789abcdef", 14},
        {"another account's node", "beta@example.com", "alpha", "beta-pass", "0123456789abcdef0123456789abcdef", 14},
        {"client id not hex", "beta@example.com", "beta", "beta-pass", "not-hex", 3},
        {"account in use by a live node", "alpha@example.com", "alpha", "alpha-pass",
         "ffffffffffffffffffffffffffffffff", 8},
        {"opening with a bad node name", "beta@example.com", "be ta", "beta-pass",
         "0123456789abcdef0123456789abcdef", -400},
    };
    for (const Case& c : cases) {
        // Each attempt has its own TestNode, whose link is closed when the iteration ends.
        TestNode node(m_relay->nodePort(), m_dir.file("ca.crt"), c.node);
        EXPECT_EQ(node.login(c.account, c.password, c.clientId), c.code) << c.name;
    }
    // The live node kept its session through all of that.
    EXPECT_NE(request(m_relay->port8080(), "GET /alpha/ HTTP/1.1\r\n\r\n").find("node=alpha"), std::string::npos);

    // The same client logging in again replaces its old session at once.
    const auto again = loggedInNode("alpha@example.com", "alpha", "alpha-pass");
    EXPECT_TRUE(alpha->waitForLinkEnd(5s));
    EXPECT_NE(request(m_relay->port8080(), "GET /alpha/x HTTP/1.1\r\n\r\n").find("node=alpha"), std::string::npos);
    // The one request since the replacement reached the new node.
    EXPECT_EQ(again->requests().size(), 1U);

    const std::string logText = readFile(log());
    EXPECT_NE(logText.find("refused login account=beta@example.com node=beta from=127.0.0.1:"), std::string::npos);
    EXPECT_NE(logText.find("wrong account or password (code 14)"), std::string::npos) << logText;
    EXPECT_NE(logText.find("login account=alpha@example.com node=alpha from=127.0.0.1:"), std::string::npos);
    EXPECT_NE(logText.find("logout account=alpha@example.com node=alpha"), std::string::npos);
}

TEST_F(RelayServerTest, ANodeThatDoesNotAnswerAPingLosesItsAccountToANewLogin)
{
    // Logged in, but nothing reads its link any more: it never answers the relay's PING.
    TestNode silent(m_relay->nodePort(), m_dir.file("ca.crt"), "alpha");
    // This node is never served, so nothing reads its link after listen and no PING from the relay
    // gets a PONG.
    ASSERT_EQ(silent.login("alpha@example.com", "alpha-pass", "11111111111111111111111111111111"), 0);
    ASSERT_TRUE(silent.listen(8080));

    TestNode other(m_relay->nodePort(), m_dir.file("ca.crt"), "alpha");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(other.login("alpha@example.com", "alpha-pass", "22222222222222222222222222222222"), 0);
    // The second login completes only after the relay has given up on the silent node's ping, so
    // it takes at least 4 s.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_NE(readFile(log()).find("replaced: did not answer a ping within 5 s"), std::string::npos);
}

TEST_F(RelayServerTest, AClientThatStopsReadingHoldsUpOnlyItsOwnStream)
{
    const auto alpha = loggedInNode("alpha@example.com", "alpha", "alpha-pass");
    // A client with a tiny receive buffer that asks for a large answer and does not read.
    const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
    // A small receive buffer, set before connect, so little of the large answer fits in the socket
    // before the client stops reading.
    const int small = 4096;
    ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_relay->port8080());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string get = "GET /alpha/big/file HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(slow, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
    // The client sends its request and then does not read for a second, so the relay's windows
    // toward the node fill up.
    std::this_thread::sleep_for(1s);

    // Other clients of the same node are served meanwhile.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(request(m_relay->port8080(), "GET /alpha/small HTTP/1.1\r\n\r\n").find("node=alpha"),
                  std::string::npos);
    }
    // The node could send only what the relay's windows allowed, not the whole answer.
    EXPECT_LT(alpha->bytesSent(), TestNode::kBigBody / 2);

    // Once the client reads, it gets every byte, in order.
    std::string received;
    char buffer[65536];
    const std::string expected = TestNode::bigBody();
    // Reads until at least the body plus 38 more bytes have come, until 10 s pass without data, or
    // until the relay closes the connection.
    while (received.size() < expected.size() + 38) {
        pollfd wait{slow, POLLIN, 0};
        if (::poll(&wait, 1, 10000) <= 0) {
            break;
        }
        const ssize_t got = ::recv(slow, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(slow);
    // Everything after the first blank line is the body; it must match bigBody byte for byte in
    // length and content.
    const std::size_t bodyStart = received.find("\r\n\r\n") + 4;
    ASSERT_EQ(received.size() - bodyStart, expected.size());
    EXPECT_TRUE(received.compare(bodyStart, std::string::npos, expected) == 0);
}

TEST_F(RelayServerTest, SigtermSendsGoAwayToEveryNodeLetsOpenAnswersFinishAndExitsCleanly)
{
    const auto alpha = loggedInNode("alpha@example.com", "alpha", "alpha-pass");
    const auto beta = loggedInNode("beta@example.com", "beta", "beta-pass");
    // An answer under way when the signal comes.
    RawClient client(m_relay->port8080());
    client.send("GET /alpha/big/file HTTP/1.1\r\n\r\n");
    // The connection is still open after 300 ms, so the big answer is under way when the signal
    // comes.
    ASSERT_TRUE(client.closedWithin(300ms) == false);

    m_relay->signal(SIGTERM);
    // Both nodes, not only the one with an open stream, must get a GOAWAY, and each with the code
    // 10.
    EXPECT_EQ(alpha->waitForGoAway(5s), 10U);
    EXPECT_EQ(beta->waitForGoAway(5s), 10U);
    // No new clients, but the open answer arrives whole.
    RawClient late(m_relay->port8080());
    // The late client must not get an answer: it either fails to connect, fails to send or reads
    // nothing within 2 s.
    EXPECT_FALSE(late.connected() && late.send("GET /beta/ HTTP/1.1\r\n\r\n") &&
                 !late.readResponse(2s).empty());
    // The answer begun before the signal still arrives with its whole body before the relay closes
    // the connection.
    const std::string answer = client.readUntilClosed(10s);
    EXPECT_EQ(answer.size() - (answer.find("\r\n\r\n") + 4), TestNode::kBigBody);
    // Signal 0 delivers nothing; stop() only waits for the exit SIGTERM started and expects status
    // 0.
    EXPECT_EQ(m_relay->stop(0, 10s), 0);  // waits for the exit the signal began
    EXPECT_NE(readFile(log()).find("logout account=beta@example.com node=beta from=127.0.0.1:"), std::string::npos);
}

TEST_F(RelayServerTest, SighupReloadsAccountsAndEndsSessionsOfRemovedAccounts)
{
    const auto alpha = loggedInNode("alpha@example.com", "alpha", "alpha-pass");
    const auto beta = loggedInNode("beta@example.com", "beta", "beta-pass");
    // Beta's account goes; a new account comes.
    std::string accounts;
    // The new accounts file keeps only the lines for alpha and gamma, each found by its account
    // name and a space and copied up to and including its newline.
    for (const std::string& line : {std::string("alpha@example.com"), std::string("gamma@example.com")}) {
        const std::string all = readFile(m_dir.file("accounts"));
        const std::size_t at = all.find(line + " ");
        accounts += all.substr(at, all.find('\n', at) - at + 1);
    }
    writeFile(m_dir.file("accounts"), accounts);
    m_relay->signal(SIGHUP);
    // Beta's account is gone, so its session ends with GOAWAY code 14, while alpha gets none
    // within 300 ms.
    EXPECT_EQ(beta->waitForGoAway(5s), 14U);
    EXPECT_FALSE(alpha->waitForGoAway(300ms));
    // Once reloaded, beta is no longer a known node, so its requests get 404 rather than 503.
    EXPECT_NE(request(m_relay->port8080(), "GET /beta/ HTTP/1.1\r\n\r\n").find("404"), std::string::npos);
    EXPECT_NE(request(m_relay->port8080(), "GET /alpha/ HTTP/1.1\r\n\r\n").find("node=alpha"), std::string::npos);
}

// A relay as one of several behind a load balancer: a health page, a notice time before it
// drains, requests that wait for a node moving in, and answers to the ring check's probes.
class RelayBehindBalancerTest : public RelayServerTest {
protected:
    // A 2 s notice before draining, and a 2 s wait for a known node that is offline.
    std::string extraSettings() const override { return "drain_notice_seconds = 2\noffline_wait_seconds = 2\n"; }
};

TEST_F(RelayBehindBalancerTest, HealthPageTurns503OnSigtermWhileTheRelayServesOnUntilTheNoticeEnds)
{
    const auto alpha = loggedInNode("alpha@example.com", "alpha", "alpha-pass");
    // The request for "/" is answered by the relay itself, with the number of logged-in nodes in
    // the body.
    const auto health = parseResponse(request(m_relay->port8080(), "GET / HTTP/1.1\r\nHost: r\r\n\r\n"));
    EXPECT_EQ(health.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(health.body, "ok nodes=1\n");

    m_relay->signal(SIGTERM);
    // Well inside the 2 s notice: the health page already turns 503 while requests for nodes are
    // still served.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(parseResponse(request(m_relay->port8080(), "GET / HTTP/1.1\r\n\r\n")).statusLine,
              "HTTP/1.1 503 Service Unavailable");
    // Still serving: the load balancer has not yet taken the relay out.
    EXPECT_NE(request(m_relay->port8080(), "GET /alpha/x HTTP/1.1\r\n\r\n").find("node=alpha"), std::string::npos);
    // No GOAWAY during the first part of the notice; it comes once the notice ends, within 5 s.
    EXPECT_FALSE(alpha->waitForGoAway(500ms));
    EXPECT_EQ(alpha->waitForGoAway(5s), 10U);
    EXPECT_EQ(m_relay->stop(0, 10s), 0);
}

TEST_F(RelayBehindBalancerTest, ASecondSigtermDrainsWithoutWaitingForTheNotice)
{
    const auto alpha = loggedInNode("alpha@example.com", "alpha", "alpha-pass");
    m_relay->signal(SIGTERM);
    std::this_thread::sleep_for(200ms);
    // The second SIGTERM comes 200 ms into the 2 s notice, and the GOAWAY within 1 s shows
    // draining began without waiting for the notice to end.
    m_relay->signal(SIGTERM);
    EXPECT_EQ(alpha->waitForGoAway(1s), 10U);
    EXPECT_EQ(m_relay->stop(0, 10s), 0);
}

TEST_F(RelayBehindBalancerTest, ARequestForAKnownNodeWaitsForItsLoginAndAnUnknownOneDoesNot)
{
    RawClient waiting(m_relay->port8080());
    // Beta has an account but is not logged in, so the relay holds the request rather than
    // answering it at once.
    waiting.send("GET /beta/moved HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(waiting.closedWithin(300ms));
    // Logging in within the wait lets the held request through to beta, answered on the same
    // connection.
    const auto beta = loggedInNode("beta@example.com", "beta", "beta-pass");
    const auto answered = parseResponse(waiting.readResponse());
    EXPECT_EQ(answered.statusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(answered.body.find("line=GET /beta/moved HTTP/1.1"), std::string::npos) << answered.body;

    // The clock starts before the unknown-node request, so the later ≥ 2 s check covers both
    // requests, and gamma's 2 s wait alone would satisfy it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(parseResponse(request(m_relay->port8080(), "GET /nobody/ HTTP/1.1\r\n\r\n")).statusLine,
              "HTTP/1.1 404 Not Found");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // A node that does not come within the wait is offline.
    EXPECT_EQ(parseResponse(request(m_relay->port8080(), "GET /gamma/ HTTP/1.1\r\n\r\n")).statusLine,
              "HTTP/1.1 503 Service Unavailable");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(RelayBehindBalancerTest, TheRingProbeIsAnsweredByTheRelayWithItsIdNeverByTheNode)
{
    const auto alpha = loggedInNode("alpha@example.com", "alpha", "alpha-pass");
    const auto probe = parseResponse(
        request(m_relay->port8080(), "GET /alpha/ HTTP/1.1\r\nhost: r\r\nx-velmora-relay-probe: 1\r\n\r\n"));
    EXPECT_EQ(probe.statusLine, "HTTP/1.1 204 No Content");
    EXPECT_EQ(probe.header("X-Velmora-Relay").value_or("").size(), 16U);
    EXPECT_TRUE(alpha->requests().empty());
    const auto again = parseResponse(
        request(m_relay->port8080(), "GET /beta/ HTTP/1.1\r\nX-Velmora-Relay-Probe: 1\r\n\r\n"));
    // A probe for beta, which is not logged in, gets the same relay id, so the answer does not
    // depend on the node named in the path.
    EXPECT_EQ(again.header("X-Velmora-Relay"), probe.header("X-Velmora-Relay"));
}

}  // namespace
}  // namespace velmora::relay
