/*
 * Stands in for the account service in window tests: each operation returns the text stored in
 * answers under its operation key, and appends that key with the arguments it received to sent, in
 * call order. Tests fill answers before acting and read sent afterward; isConfigured lets a test
 * make the window see no service at all.
 */
#pragma once

#include "ui/AccountClient.h"

#include <map>
#include <string>
#include <vector>

namespace velmora::testing {

// Answers every operation with the text set for it and records what it was sent.
class FakeAccountService final : public ui::AccountService {
public:
    bool configured() const override { return isConfigured; }
    std::string checkMail(const std::string& mail, const std::string& suffix) override
    {
        return record("mchk", {mail, suffix});
    }
    std::string registerWithKey(const std::string& url, const std::string& mail, const std::string& password,
                                const std::string& key, const std::string& suffix) override
    {
        return record("regist", {url, mail, password, key, suffix});
    }
    std::string logIn(const std::string& mail, const std::string& password, const std::string& suffix) override
    {
        // The login is recorded under the key "getegid", which is the key a test must use in
        // answers.
        return record("getegid", {mail, password, suffix});
    }
    std::string changePassword(const std::string& mail, const std::string& current, const std::string& next,
                               const std::string& suffix) override
    {
        return record("chpass", {mail, current, next, suffix});
    }
    std::string changeNodeName(const std::string& mail, const std::string& password, const std::string& node,
                               const std::string& suffix) override
    {
        return record("chnode", {mail, password, node, suffix});
    }
    std::string changeLocation(const std::string& mail, const std::string& password, const std::string& location,
                               const std::string& suffix) override
    {
        return record("chloc", {mail, password, location, suffix});
    }

    bool isConfigured = true;
    std::map<std::string, std::string> answers;  // by operation: "mchk", "regist", ...
    // Each entry pairs the operation key with its fields in the order the method takes them, so
    // sent[0].second can be compared with a plain vector.
    std::vector<std::pair<std::string, std::vector<std::string>>> sent;

private:
    // answers[operation] inserts an empty entry for an unset key, so an operation with no answer
    // set returns "".
    std::string record(const std::string& operation, std::vector<std::string> fields)
    {
        sent.emplace_back(operation, std::move(fields));
        return answers[operation];
    }
};

}  // namespace velmora::testing
