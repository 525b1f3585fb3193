#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ui {

// The account service: one HTTPS form POST per operation, answered by a short text. An
// empty answer means the service could not be reached or did not answer with success.
class AccountService {
public:
    virtual ~AccountService() = default;
    // False when no service is configured; every operation then answers empty.
    virtual bool configured() const = 0;

    // Asks for a sign-up key by mail; the answer is the URL to register at.
    virtual std::string checkMail(const std::string& mail, const std::string& suffix) = 0;
    virtual std::string registerWithKey(const std::string& url, const std::string& mail, const std::string& password,
                                        const std::string& key, const std::string& suffix) = 0;
    virtual std::string logIn(const std::string& mail, const std::string& password, const std::string& suffix) = 0;
    virtual std::string changePassword(const std::string& mail, const std::string& currentPassword,
                                       const std::string& newPassword, const std::string& suffix) = 0;
    virtual std::string changeNodeName(const std::string& mail, const std::string& password,
                                       const std::string& nodeName, const std::string& suffix) = 0;
    virtual std::string changeLocation(const std::string& mail, const std::string& password,
                                       const std::string& location, const std::string& suffix) = 0;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// name=value pairs joined by "&", both percent-encoded for a form body: letters, digits and
// "-._~" stay, a space becomes "+", every other byte "%XX". A value holding "&" or "="
// therefore reaches the service whole.
std::string encodeForm(const FormFields& fields);

// The key=value lines of a success answer. A line is split at its first "="; a line
// without "=" or with an empty key is skipped, and the first line of a key wins. With
// decodeSpaces each "%20" of a line becomes a space before it is split.
std::map<std::string, std::string> parseAnswer(const std::string& answer, bool decodeSpaces);

// The account service over libcurl at a base URL ("https://host[:port]"); certificates are
// always verified, against caFile when it is given, else the system's store.
class AccountClient final : public AccountService {
public:
    static constexpr const char* kMailCheckPath = "/vn/vnode/api/mchk.jsp";
    static constexpr const char* kLogInPath = "/vn/vnode/api/getegid.jsp";
    static constexpr const char* kChangePasswordPath = "/vn/vnode/api/chpass.jsp";
    static constexpr const char* kChangeNodePath = "/vn/vnode/api/chnode.jsp";
    static constexpr const char* kChangeLocationPath = "/vn/vnode/api/chloc.jsp";

    explicit AccountClient(std::string baseUrl, std::string caFile = {});

    bool configured() const override { return !m_baseUrl.empty(); }
    std::string checkMail(const std::string& mail, const std::string& suffix) override;
    std::string registerWithKey(const std::string& url, const std::string& mail, const std::string& password,
                                const std::string& key, const std::string& suffix) override;
    std::string logIn(const std::string& mail, const std::string& password, const std::string& suffix) override;
    std::string changePassword(const std::string& mail, const std::string& currentPassword,
                               const std::string& newPassword, const std::string& suffix) override;
    std::string changeNodeName(const std::string& mail, const std::string& password, const std::string& nodeName,
                               const std::string& suffix) override;
    std::string changeLocation(const std::string& mail, const std::string& password, const std::string& location,
                               const std::string& suffix) override;

    // Posts the form to url and returns the answer's body; empty when the request failed,
    // the certificate did not verify or the status was not 200.
    std::string postAccountForm(const std::string& url, FormFields fields, const std::string& suffix) const;

private:
    std::string m_baseUrl;
    std::string m_caFile;
};

}  // namespace velmora::ui
