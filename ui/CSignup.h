#pragma once

#include <functional>
#include <string>

namespace velmora {
struct Profile;
}

namespace velmora::ui {

class AccountService;
class HtmlPage;
class WindowShell;

// The sign-up wizard's logic: its steps, buttons, the account service's answers and the
// messages for them. The page ("Signup.htm") shows the step it is told to show.
//
// Steps: 0 choice of path, 1 e-mail address, 2 mail about to be sent, 3 sign-up key and
// password, 4 sign-up finished, 5 log-in with an existing account, 6 finished, 7 set-up on
// this machine alone (no account service configured). The wizard ends with kSucceeded or
// kCancelled; the profile is written only on success.
class CSignup {
public:
    static constexpr int kSucceeded = -2;
    static constexpr int kCancelled = -1;
    static constexpr int kLocalSetupStep = 7;

    // Shows the information dialog about the mailed sign-up key, with the page's "is_dti" flag.
    using InfoDialog = std::function<void(int isDti)>;

    CSignup(HtmlPage& page, WindowShell& shell, AccountService& service, Profile& profile, InfoDialog infoDialog);

    void pageLoaded();
    void clicked(const std::string& elementId);

    int step() const { return m_step; }
    bool finished() const { return m_finished; }
    int result() const { return m_result; }

private:
    void handle(const std::string& elementId);
    void next();
    void back();
    void sendMailCheck();
    void registerAccount();
    void logIn();
    void setUpLocally();
    void goTo(int step);
    void finish(int result);
    bool formValid();
    void storeAccount(const std::string& mail, const std::string& password, const std::string& nodeName,
                      const std::string& broker, const std::string& relayAccount, const std::string& relayPassword);

    HtmlPage& m_page;
    WindowShell& m_shell;
    AccountService& m_service;
    Profile& m_profile;
    InfoDialog m_infoDialog;
    bool m_loaded = false;
    bool m_finished = false;
    int m_step = 0;
    int m_result = kCancelled;
    std::string m_registrationUrl;
    std::string m_mail;
};

}  // namespace velmora::ui
