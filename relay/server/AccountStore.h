#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::relay {

// One relay account: who may log in, and the one node name its node serves.
struct Account {
    std::string name;
    std::string node;
    std::uint32_t iterations = 0;
    std::string salt;  // raw bytes
    std::string hash;  // raw PBKDF2-HMAC-SHA256 output, 32 bytes
};

struct AccountsLoad;

// The accounts file: one account a line, "ACCOUNT NODE pbkdf2-sha256:ITERATIONS:SALT:HASH"
// (salt and hash in hex); blank lines and lines starting with "#" are ignored. A node name
// belongs to one account only, so no node can claim another account's name.
class AccountStore {
public:
    static constexpr std::uint32_t kDefaultIterations = 200000;

    [[nodiscard]] static AccountsLoad parse(std::string_view text, std::string_view fileName);
    [[nodiscard]] static AccountsLoad load(const std::string& path);

    const Account* find(std::string_view name) const;
    bool hasNode(std::string_view node) const;
    std::size_t size() const { return m_accounts.size(); }

    // A new account with a fresh random salt.
    [[nodiscard]] static std::optional<Account> create(std::string name, std::string node,
                                                       std::string_view password,
                                                       std::uint32_t iterations = kDefaultIterations);
    // Compares in constant time. A missing account is checked against a dummy hash, so that
    // the answer takes as long as for a real one.
    [[nodiscard]] static bool verify(const Account* account, std::string_view password);
    [[nodiscard]] static std::string formatLine(const Account& account);

    // Adds account to the file at path, or replaces the line of an account of the same
    // name; the file is written whole and renamed into place, readable by its owner only.
    // False with a reason when the node name is another account's or the file is bad.
    [[nodiscard]] static bool addToFile(const std::string& path, const Account& account, std::string& error);

private:
    std::map<std::string, Account, std::less<>> m_accounts;
};

struct AccountsLoad {
    std::optional<AccountStore> store;
    std::string error;  // "FILE:LINE: what is wrong"
};

// Account names and node names travel in log lines and paths: printable, no blanks.
[[nodiscard]] bool isValidAccountName(std::string_view name);

}  // namespace velmora::relay
