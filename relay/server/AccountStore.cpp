/*
 * Loads, checks and rewrites the relay's accounts file, and derives and checks PBKDF2-HMAC-SHA256
 * password hashes with OpenSSL. parse turns the text into a name-keyed store line by line and
 * stops at the first bad line with a FILE:LINE reason; load reads a file first. addToFile reuses
 * parse to vet the current file before rewriting it. create and verify share derive, so a stored
 * hash and a checked one come from the same call.
 */
#include "relay/server/AccountStore.h"

#include "relay/protocol/TunnelOpening.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::relay {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kSaltBytes = 16;

// Lower-case hex, two digits a byte; formatLine writes salt and hash this way.
std::string toHex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xF]);
    }
    return out;
}

// Accepts upper or lower case; an odd length or any non-hex digit yields nullopt, and an empty
// string yields an empty result.
std::optional<std::string> fromHex(std::string_view hex)
{
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

// Fills 32 bytes; an empty result means OpenSSL failed, which create rejects and verify fails on
// through the length comparison.
std::string derive(std::string_view password, std::string_view salt, std::uint32_t iterations)
{
    std::string out(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), static_cast<int>(kHashBytes),
                          reinterpret_cast<unsigned char*>(out.data())) != 1) {
        return {};
    }
    return out;
}

// Splits on any run of whitespace, so extra spaces or tabs between fields are accepted.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string word;
    while (in >> word) {
        out.push_back(word);
    }
    return out;
}

std::optional<Account> parseLine(const std::string& line, std::string& why)
{
    // A line "ACCOUNT NODE pbkdf2-sha256:ITERATIONS:SALT:HASH" gives three fields; the third is
    // split on ':' into four parts.
    const std::vector<std::string> fields = words(line);
    if (fields.size() != 3) {
        why = "expected \"ACCOUNT NODE pbkdf2-sha256:ITERATIONS:SALT:HASH\"";
        return std::nullopt;
    }
    Account account;
    account.name = fields[0];
    account.node = fields[1];
    if (!isValidAccountName(account.name)) {
        why = "invalid account name";
        return std::nullopt;
    }
    if (!isValidNodeName(account.node)) {
        why = "invalid node name \"" + account.node + "\" (letters, digits, '-', '_', '.')";
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::istringstream hashField(fields[2]);
    std::string part;
    while (std::getline(hashField, part, ':')) {
        parts.push_back(part);
    }
    if (parts.size() != 4 || parts[0] != kScheme) {
        why = "the hash is not pbkdf2-sha256:ITERATIONS:SALT:HASH";
        return std::nullopt;
    }
    // strtoul must consume the whole field, so end has to land on the terminator; an empty field
    // parses as 0 and fails the lower bound. Iterations must lie in 1000..100000000, the salt must
    // be at least 8 bytes (16 hex digits) and the hash exactly 32 bytes (64 hex digits).
    char* end = nullptr;
    const unsigned long iterations = std::strtoul(parts[1].c_str(), &end, 10);
    const std::optional<std::string> salt = fromHex(parts[2]);
    const std::optional<std::string> hash = fromHex(parts[3]);
    if (*end != '\0' || iterations < 1000 || iterations > 100000000 || !salt || salt->size() < 8 || !hash ||
        hash->size() != kHashBytes) {
        why = "bad iteration count, salt or hash";
        return std::nullopt;
    }
    account.iterations = static_cast<std::uint32_t>(iterations);
    account.salt = *salt;
    account.hash = *hash;
    return account;
}

bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

}  // namespace

// 1 to 64 bytes with no control character, space, DEL or '#'; bytes above 0x7F pass. Since a name
// cannot start with '#', an account line never reads as a comment.
bool isValidAccountName(std::string_view name)
{
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (unsigned char c : name) {
        if (c <= 0x20 || c == 0x7F || c == '#') {
            return false;
        }
    }
    return true;
}

AccountsLoad AccountStore::parse(std::string_view text, std::string_view fileName)
{
    AccountStore store;
    std::istringstream lines{std::string(text)};
    std::string line;
    int number = 0;
    std::map<std::string, std::string, std::less<>> accountOfNode;
    // Line numbers count every line, skipped ones included, so the reason points at the right line
    // of the file.
    while (std::getline(lines, line)) {
        ++number;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        const std::string where = std::string(fileName) + ":" + std::to_string(number) + ": ";
        std::string why;
        std::optional<Account> account = parseLine(line, why);
        if (!account) {
            return {std::nullopt, where + why};
        }
        // A repeated account name or a node already claimed by another account rejects the whole
        // file, not just the line.
        if (store.m_accounts.contains(account->name)) {
            return {std::nullopt, where + "account \"" + account->name + "\" appears twice"};
        }
        if (const auto owner = accountOfNode.find(account->node); owner != accountOfNode.end()) {
            return {std::nullopt, where + "node \"" + account->node + "\" already belongs to account \"" +
                                      owner->second + "\""};
        }
        accountOfNode.emplace(account->node, account->name);
        store.m_accounts.emplace(account->name, std::move(*account));
    }
    return {std::move(store), {}};
}

AccountsLoad AccountStore::load(const std::string& path)
{
    std::string text;
    // A file that cannot be opened is an error here, while addToFile treats it as a new, empty
    // file.
    if (!readFile(path, text)) {
        return {std::nullopt, path + ": cannot read the accounts file"};
    }
    return parse(text, path);
}

const Account* AccountStore::find(std::string_view name) const
{
    const auto found = m_accounts.find(name);
    return found == m_accounts.end() ? nullptr : &found->second;
}

bool AccountStore::hasNode(std::string_view node) const
{
    for (const auto& [name, account] : m_accounts) {
        if (account.node == node) {
            return true;
        }
    }
    return false;
}

std::optional<Account> AccountStore::create(std::string name, std::string node, std::string_view password,
                                            std::uint32_t iterations)
{
    Account account;
    account.name = std::move(name);
    account.node = std::move(node);
    account.iterations = iterations;
    // 16 random bytes from RAND_bytes; nullopt if that or the hash derivation fails. The name and
    // node are not checked here.
    account.salt.resize(kSaltBytes);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(account.salt.data()), static_cast<int>(kSaltBytes)) != 1) {
        return std::nullopt;
    }
    account.hash = derive(password, account.salt, iterations);
    if (account.hash.empty()) {
        return std::nullopt;
    }
    return account;
}

bool AccountStore::verify(const Account* account, std::string_view password)
{
    // Built once on first use, with the default iteration count, so checking a missing account
    // costs one derivation just like a real account at that count.
    static const Account dummy = [] {
        Account a;
        a.iterations = kDefaultIterations;
        a.salt = std::string(kSaltBytes, 'x');
        a.hash = std::string(kHashBytes, '\0');
        return a;
    }();
    const Account& checked = account ? *account : dummy;
    const std::string hash = derive(password, checked.salt, checked.iterations);
    // CRYPTO_memcmp runs only when the lengths match and takes the same time wherever the bytes
    // differ. The result also requires a real account, so the dummy never passes even if its hash
    // matched.
    const bool equal = hash.size() == checked.hash.size() &&
                       CRYPTO_memcmp(hash.data(), checked.hash.data(), hash.size()) == 0;
    return account != nullptr && equal;
}

std::string AccountStore::formatLine(const Account& account)
{
    return account.name + " " + account.node + " " + std::string(kScheme) + ":" +
           std::to_string(account.iterations) + ":" + toHex(account.salt) + ":" + toHex(account.hash);
}

bool AccountStore::addToFile(const std::string& path, const Account& account, std::string& error)
{
    std::string text;
    if (!readFile(path, text)) {
        text.clear();  // a new file
    }
    // The current file must parse cleanly; any bad line in it refuses the addition with parse's
    // reason.
    const AccountsLoad existing = parse(text, path);
    if (!existing.store) {
        error = existing.error;
        return false;
    }
    for (const auto& [name, other] : existing.store->m_accounts) {
        // An account of the same name may keep or change its node; only another account's claim on
        // the node refuses.
        if (other.node == account.node && name != account.name) {
            error = "node \"" + account.node + "\" already belongs to account \"" + name + "\"";
            return false;
        }
    }
    // Keeps every other line, comments included, and replaces the account's own line.
    std::string out;
    bool replaced = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> fields = words(line);
        // A line matches when its first word is the account's name; comment lines start with '#',
        // which no name contains, so they never match. getline drops line ends, so each line is
        // written back with "\n".
        if (!fields.empty() && fields[0] == account.name) {
            out += formatLine(account) + "\n";
            replaced = true;
        } else {
            out += line + "\n";
        }
    }
    if (!replaced) {
        out += formatLine(account) + "\n";
    }
    const std::string temporary = path + ".tmp";
    // The new text goes to PATH.tmp, created or truncated with mode 0600, written in one call and
    // synced, and only then renamed over the file, so readers see the old file or the new one
    // whole. On any failure the temporary file is removed.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + temporary;
        return false;
    }
    const bool written = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()) &&
                         ::fsync(fd) == 0;
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace velmora::relay
