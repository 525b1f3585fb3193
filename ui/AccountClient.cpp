/*
 * Sends the account service's form requests with libcurl and splits its key=value answers. Each
 * operation builds its field list and hands it to postAccountForm, which adds the optional suffix
 * field, encodes the fields with encodeForm and performs one blocking POST, collecting the body
 * through collect. A transport error, an answer over kMaxAnswer bytes or a status other than 200
 * is logged and becomes an empty string, so callers see a single failure value. parseAnswer turns
 * an answer into a map of its fields.
 */
#include "ui/AccountClient.h"

#include "core/AppLog.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace velmora::ui {

namespace {

// The longest answer taken; the service answers a few short lines.
constexpr std::size_t kMaxAnswer = 64 * 1024;
// Passed as CURLOPT_TIMEOUT, so it bounds the whole request, connecting and reading included, not
// only the wait for the first byte.
constexpr long kTimeoutSeconds = 30;

// Example: "a b&c" becomes "a+b%26c". The space turns into '+', and '&' (0x26) gives kHex[2] then
// kHex[6]. Bytes are read as unsigned char, so bytes from 0x80 up index kHex with 8 to F.
void appendEncoded(std::string& out, const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

// libcurl write callback. Returning a count other than size * count makes libcurl stop with a
// write error, so a body over kMaxAnswer ends in a failed perform rather than a cut answer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& body = *static_cast<std::string*>(target);
    const std::size_t length = size * count;
    if (body.size() + length > kMaxAnswer)
        return 0;  // ends the transfer as failed
    body.append(data, length);
    return length;
}

std::string trimmedBase(std::string url)
{
    while (!url.empty() && (url.back() == '/' || url.back() == ' '))
        url.pop_back();
    return url;
}

}  // namespace

// Fields keep their order and an empty list gives an empty body. Example: {{"mail_addr", "a b"}}
// gives "mail_addr=a+b".
std::string encodeForm(const FormFields& fields)
{
    std::string form;
    for (const auto& [name, value] : fields) {
        if (!form.empty())
            form += '&';
        appendEncoded(form, name);
        form += '=';
        appendEncoded(form, value);
    }
    return form;
}

std::map<std::string, std::string> parseAnswer(const std::string& answer, bool decodeSpaces)
{
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    // The loop also runs when start equals the size, so a last line without a newline is read. An
    // empty answer gives one empty line and an empty map.
    while (start <= answer.size()) {
        std::size_t end = answer.find('\n', start);
        if (end == std::string::npos)
            end = answer.size();
        std::string line = answer.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (decodeSpaces) {
            std::string decoded;
            for (std::size_t at = 0; at < line.size();) {
                if (line.compare(at, 3, "%20") == 0) {
                    decoded += ' ';
                    at += 3;
                } else {
                    decoded += line[at++];
                }
            }
            line = std::move(decoded);
        }
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && equals > 0)
            values.emplace(line.substr(0, equals), line.substr(equals + 1));
        start = end + 1;
    }
    return values;
}

// curl_global_init has to run before any easy handle is made. The once_flag runs it for the first
// client only, however many are built.
AccountClient::AccountClient(std::string baseUrl, std::string caFile)
    : m_baseUrl(trimmedBase(std::move(baseUrl))), m_caFile(std::move(caFile))
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string AccountClient::postAccountForm(const std::string& url, FormFields fields, const std::string& suffix) const
{
    if (url.empty())
        return {};
    // The client tag goes along only when there is one.
    if (!suffix.empty())
        fields.emplace_back("suffix", suffix);
    // fields is a copy, so the suffix is added for this request only. body must outlive
    // curl_easy_perform, since CURLOPT_POSTFIELDS keeps the pointer rather than a copy.
    const std::string body = encodeForm(fields);

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return {};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"), curl_slist_free_all);
    std::string answer;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Velmora");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (!m_caFile.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, m_caFile.c_str());
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    // status stays 0 when no response arrived, and the log line then shows 0.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || status != 200) {
        AppLog::instance().write(kLogNormal, "Account service %s failed: %s (status %ld).", url.c_str(),
                                 curl_easy_strerror(result), status);
        return {};
    }
    return answer;
}

std::string AccountClient::checkMail(const std::string& mail, const std::string& suffix)
{
    if (!configured())
        return {};
    return postAccountForm(m_baseUrl + kMailCheckPath, {{"mail_addr", mail}}, suffix);
}

// There is no configured() check here, because the address comes from the caller rather than the
// base URL.
std::string AccountClient::registerWithKey(const std::string& url, const std::string& mail,
                                           const std::string& password, const std::string& key,
                                           const std::string& suffix)
{
    // The mail check answers with the address to register at; surrounding blanks and line
    // ends are not part of it.
    const auto first = url.find_first_not_of(" \t\r\n");
    const auto last = url.find_last_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return postAccountForm(url.substr(first, last - first + 1),
                           {{"mail_addr", mail}, {"password", password}, {"mail_key", key}}, suffix);
}

std::string AccountClient::logIn(const std::string& mail, const std::string& password, const std::string& suffix)
{
    if (!configured())
        return {};
    return postAccountForm(m_baseUrl + kLogInPath, {{"mail_addr", mail}, {"password", password}}, suffix);
}

std::string AccountClient::changePassword(const std::string& mail, const std::string& currentPassword,
                                          const std::string& newPassword, const std::string& suffix)
{
    if (!configured())
        return {};
    return postAccountForm(m_baseUrl + kChangePasswordPath,
                           {{"mail_addr", mail}, {"cur_pass", currentPassword}, {"new_pass", newPassword}}, suffix);
}

std::string AccountClient::changeNodeName(const std::string& mail, const std::string& password,
                                          const std::string& nodeName, const std::string& suffix)
{
    if (!configured())
        return {};
    return postAccountForm(m_baseUrl + kChangeNodePath,
                           {{"mail_addr", mail}, {"password", password}, {"vnhost", nodeName}}, suffix);
}

std::string AccountClient::changeLocation(const std::string& mail, const std::string& password,
                                          const std::string& location, const std::string& suffix)
{
    if (!configured())
        return {};
    return postAccountForm(m_baseUrl + kChangeLocationPath,
                           {{"mail_addr", mail}, {"password", password}, {"location", location}}, suffix);
}

}  // namespace velmora::ui
