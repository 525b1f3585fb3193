/*
 * Turns the relay's INI-style configuration text into a RelayConfig, or into one error message
 * naming the file and, for most errors, the line. loadRelayConfig reads the file and passes the
 * file's folder to parseRelayConfig, which runs a Parser over the text one line at a time. Each
 * line is trimmed, then skipped as blank or comment, taken as a section header, or handed as a key
 * and value to the handler of the current section. The first bad line ends the parse, and finish
 * then checks settings that must be present or that depend on each other. parseNumber and
 * parseListenAddress check single values for both sections.
 */
#include "relay/server/RelayConfig.h"

#include "core/Text.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace velmora::relay {

namespace {

// Strips spaces, tabs and carriage returns at both ends; dropping the carriage return lets a file
// with CRLF line ends parse like one with LF ends. Other whitespace, such as a vertical tab,
// stays.
std::string_view trim(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Reads an unsigned decimal number with an optional binary-size suffix K, M or G in either case,
// so "64M" gives 64 * 1048576 = 67108864. A leading sign, a space before the suffix, any other
// suffix, or a result that would not fit in 64 bits gives nullopt; from_chars itself already fails
// on digits too large for 64 bits.
std::optional<std::uint64_t> parseNumber(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    std::string_view suffix(end, static_cast<std::size_t>(text.data() + text.size() - end));
    std::uint64_t scale = 1;
    if (suffix == "K" || suffix == "k") {
        scale = 1024;
    } else if (suffix == "M" || suffix == "m") {
        scale = 1024 * 1024;
    } else if (suffix == "G" || suffix == "g") {
        scale = 1024 * 1024 * 1024;
    } else if (!suffix.empty()) {
        return std::nullopt;
    }
    // Checked before multiplying, so the product cannot wrap: with "G", any value above UINT64_MAX
    // / 1073741824 is refused.
    if (value > UINT64_MAX / scale) {
        return std::nullopt;
    }
    return value * scale;
}

// Holds the configuration built so far, the current section and the line count; these only
// accumulate, so one Parser serves one text.
class Parser {
public:
    Parser(std::string_view fileName, std::string_view baseFolder)
        : m_fileName(fileName), m_baseFolder(baseFolder)
    {
    }

    // Stops at the first line that fails and returns its message with no config; a config comes
    // back only when every line and finish succeed.
    RelayConfigParse run(std::string_view text)
    {
        std::istringstream lines{std::string(text)};
        std::string raw;
        while (std::getline(lines, raw)) {
            ++m_line;
            if (!line(trim(raw))) {
                return {std::nullopt, m_error};
            }
        }
        if (!finish()) {
            return {std::nullopt, m_error};
        }
        return {m_config, {}};
    }

private:
    enum class Section { None, Relay, Public };

    // Builds "FILE:LINE: message", or "FILE: message" when withLine is false for a missing
    // setting, keeps it in m_error and returns false so that callers can return its result
    // directly.
    bool fail(const std::string& message, bool withLine = true)
    {
        m_error = m_fileName + (withLine ? ":" + std::to_string(m_line) : std::string()) + ": " + message;
        return false;
    }

    // Empty values and absolute paths are kept as they are; other values are joined to the base
    // folder, so with base "/etc/relay" the value "certs/node.pem" becomes
    // "/etc/relay/certs/node.pem". With an empty base a relative path is kept unchanged.
    std::string path(std::string_view value) const
    {
        if (value.empty() || value.front() == '/' || m_baseFolder.empty()) {
            return std::string(value);
        }
        return m_baseFolder + "/" + std::string(value);
    }

    bool line(std::string_view text)
    {
        // Comment markers count only as the first character after trimming; a "#" later in a line
        // is part of the value.
        if (text.empty() || text.front() == '#' || text.front() == ';') {
            return true;
        }
        if (text.front() == '[') {
            return section(text);
        }
        // Only the first "=" splits, so a value may itself contain "="; keys are lower-cased,
        // values keep their case.
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            return fail("expected \"key = value\" or a [section]");
        }
        const std::string key = text::toLower(trim(text.substr(0, equals)));
        const std::string_view value = trim(text.substr(equals + 1));
        switch (m_section) {
        case Section::None: return fail("\"" + key + "\" outside a section");
        case Section::Relay: return relayKey(key, value);
        case Section::Public: return publicKey(key, value);
        }
        return true;
    }

    // Called only when the trimmed line starts with "[", so the line is not empty. The name
    // between the brackets is trimmed and lower-cased, so "[ Public 8080 ]" is accepted, but the
    // space inside "public 8080" must be exactly one.
    bool section(std::string_view text)
    {
        if (text.back() != ']') {
            return fail("section header without \"]\"");
        }
        const std::string name = text::toLower(trim(text.substr(1, text.size() - 2)));
        if (name == "relay") {
            m_section = Section::Relay;
            return true;
        }
        // Each public section opens a new listener with its logical port and records the header's
        // line number for errors that finish raises later; the keys that follow go to this newest
        // listener.
        if (name == "public 80" || name == "public 8080") {
            const std::uint16_t port = name == "public 80" ? 80 : 8080;
            for (const PublicListenerConfig& listener : m_config.publicListeners) {
                if (listener.logicalPort == port) {
                    return fail("[" + name + "] appears twice");
                }
            }
            m_section = Section::Public;
            m_config.publicListeners.push_back({});
            m_config.publicListeners.back().logicalPort = port;
            m_publicLines.push_back(m_line);
            return true;
        }
        return fail("unknown section [" + name + "] (expected [relay], [public 80] or [public 8080])");
    }

    // The range is checked after suffix scaling, so "256K" meets a minimum of 262144; the message
    // states the range in plain numbers.
    bool number(std::string_view key, std::string_view value, std::uint64_t min, std::uint64_t max,
                std::uint64_t& out)
    {
        const std::optional<std::uint64_t> parsed = parseNumber(value);
        if (!parsed || *parsed < min || *parsed > max) {
            return fail(std::string(key) + " must be a number from " + std::to_string(min) + " to " +
                        std::to_string(max) + ", not \"" + std::string(value) + "\"");
        }
        out = *parsed;
        return true;
    }

    bool address(std::string_view key, std::string_view value, ListenAddress& out)
    {
        const std::optional<ListenAddress> parsed = parseListenAddress(value);
        if (!parsed) {
            return fail(std::string(key) + " must be ADDRESS:PORT with a numeric address, not \"" +
                        std::string(value) + "\"");
        }
        out = *parsed;
        return true;
    }

    // Keys that never appear keep the defaults from RelayConfig, and a repeated key overwrites its
    // earlier value. Only node_listen is recorded as seen, because finish requires it.
    bool relayKey(const std::string& key, std::string_view value)
    {
        std::uint64_t number = 0;
        if (key == "node_listen") {
            m_nodeListenSeen = true;
            return address(key, value, m_config.nodeListen);
        }
        if (key == "node_tls") {
            if (value != "yes" && value != "no") {
                return fail("node_tls must be yes or no, not \"" + std::string(value) + "\"");
            }
            m_config.nodeTls = value == "yes";
        } else if (key == "node_certificate") {
            m_config.nodeCertificate = path(value);
        } else if (key == "node_private_key") {
            m_config.nodePrivateKey = path(value);
        } else if (key == "accounts") {
            m_config.accountsFile = path(value);
        } else if (key == "public_address") {
            if (!value.empty() && !value.starts_with("http://") && !value.starts_with("https://")) {
                return fail("public_address must start with http:// or https://");
            }
            m_config.publicAddress = std::string(value);
            while (m_config.publicAddress.ends_with("/")) {
                m_config.publicAddress.pop_back();
            }
        } else if (key == "max_nodes") {
            if (!this->number(key, value, 1, 1000000, number)) {
                return false;
            }
            m_config.maxNodes = number;
        } else if (key == "max_streams_per_node") {
            if (!this->number(key, value, 1, 100000, number)) {
                return false;
            }
            m_config.maxStreamsPerNode = number;
        } else if (key == "node_memory_budget") {
            // One stream's initial window is the least a node can work with.
            if (!this->number(key, value, 256 * 1024, 1ULL << 40, number)) {
                return false;
            }
            m_config.nodeMemoryBudget = number;
        } else if (key == "drain_seconds") {
            if (!this->number(key, value, 0, 3600, number)) {
                return false;
            }
            // The accepted ranges keep these values well inside int, so the casts cannot change
            // them.
            m_config.drainSeconds = static_cast<int>(number);
        } else if (key == "drain_notice_seconds") {
            if (!this->number(key, value, 0, 600, number)) {
                return false;
            }
            m_config.drainNoticeSeconds = static_cast<int>(number);
        } else if (key == "ring_check") {
            return address(key, value, m_config.ringCheck);
        } else if (key == "ring_check_seconds") {
            if (!this->number(key, value, 1, 3600, number)) {
                return false;
            }
            m_config.ringCheckSeconds = static_cast<int>(number);
        } else if (key == "offline_wait_seconds") {
            if (!this->number(key, value, 0, 600, number)) {
                return false;
            }
            m_config.offlineWaitSeconds = static_cast<int>(number);
        } else {
            return fail("unknown key \"" + key + "\" in [relay]");
        }
        return true;
    }

    bool publicKey(const std::string& key, std::string_view value)
    {
        // Section::Public is set only right after a listener was pushed, so back() always exists
        // here.
        PublicListenerConfig& listener = m_config.publicListeners.back();
        if (key == "listen") {
            return address(key, value, listener.address);
        }
        if (key == "certificate") {
            listener.certificate = path(value);
        } else if (key == "private_key") {
            listener.privateKey = path(value);
        } else {
            return fail("unknown key \"" + key + "\" in [public " + std::to_string(listener.logicalPort) + "]");
        }
        return true;
    }

    // Runs after the last line, so these checks see the whole file whatever order its keys came
    // in.
    bool finish()
    {
        if (!m_nodeListenSeen) {
            return fail("[relay] needs node_listen", false);
        }
        if (m_config.nodeTls && (m_config.nodeCertificate.empty() || m_config.nodePrivateKey.empty())) {
            return fail("[relay] needs node_certificate and node_private_key (nodes always verify the relay), "
                        "or node_tls = no behind a proxy that ends TLS",
                        false);
        }
        if (!m_config.nodeTls && (!m_config.nodeCertificate.empty() || !m_config.nodePrivateKey.empty())) {
            return fail("[relay] node_tls = no takes no node_certificate or node_private_key", false);
        }
        if (m_config.accountsFile.empty()) {
            return fail("[relay] needs accounts", false);
        }
        if (m_config.publicListeners.empty()) {
            return fail("no [public 8080] or [public 80] section", false);
        }
        for (std::size_t i = 0; i < m_config.publicListeners.size(); ++i) {
            const PublicListenerConfig& listener = m_config.publicListeners[i];
            // Errors about a listener point at the line of its section header, for example
            // "relay.conf:12: [public 80] needs listen".
            m_line = m_publicLines[i];
            if (listener.address.host.empty()) {
                return fail("[public " + std::to_string(listener.logicalPort) + "] needs listen");
            }
            // TLS on a public listener needs both files; exactly one of them is an error, none
            // means plain HTTP.
            if (listener.certificate.empty() != listener.privateKey.empty()) {
                return fail("[public " + std::to_string(listener.logicalPort) +
                            "] needs both certificate and private_key, or neither for plain HTTP");
            }
        }
        return true;
    }

    std::string m_fileName;
    std::string m_baseFolder;
    RelayConfig m_config;
    Section m_section = Section::None;
    int m_line = 0;
    bool m_nodeListenSeen = false;
    std::vector<int> m_publicLines;
    std::string m_error;
};

}  // namespace

// Splits at the last colon, so an IPv6 address must be bracketed: "[::1]:8080" is accepted, while
// "::1:8080" is refused because its unbracketed host still contains a colon. colon == 0 refuses an
// empty host, as in ":80".
std::optional<ListenAddress> parseListenAddress(std::string_view text)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.back() != ']') {
            return std::nullopt;
        }
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> port = parseNumber(text.substr(colon + 1));
    // parseNumber alone would accept a suffix such as "8K"; the digit check allows only plain
    // decimal digits in the port. Port 0 passes and means any free port.
    if (!port || *port > 65535 || host.empty() || text.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // Only hex digits, dots and colons may appear, which keeps out host names; whether the text is
    // a real address is left to asio::ip::make_address when the relay starts listening.
    for (char c : host) {
        if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':')) {
            return std::nullopt;
        }
    }
    return ListenAddress{std::string(host), static_cast<std::uint16_t>(*port)};
}

RelayConfigParse parseRelayConfig(std::string_view text, std::string_view fileName, std::string_view baseFolder)
{
    return Parser(fileName, baseFolder).run(text);
}

// Reads the whole file in binary mode, so carriage returns reach the parser, where trim drops
// them. The base folder is the path up to the last "/", "." for a bare file name, and "/" for a
// file directly in the root folder.
RelayConfigParse loadRelayConfig(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {std::nullopt, path + ": cannot read the file"};
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    return parseRelayConfig(text.str(), path, folder.empty() ? "/" : folder);
}

}  // namespace velmora::relay
