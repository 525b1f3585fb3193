/*
 * Drives the sign-up wizard as a step number that button clicks move, while the page is only told
 * which step to show. clicked drops clicks until pageLoaded has run and passes the rest to handle,
 * whose footer buttons go through next and back. The steps that talk to the account service read
 * the page's fields, turn the service's answer text into a message or a step change, and store an
 * account through storeAccount. finish records the result and closes the window, and after that
 * clicks are ignored.
 */
#include "ui/CSignup.h"

#include "core/Profile.h"
#include "ui/AccountClient.h"
#include "ui/HtmlPage.h"
#include "ui/UiTexts.h"
#include "ui/WindowShell.h"

namespace velmora::ui {

namespace {

// The client tag every request of the program carries.
constexpr const char* kSuffix = "win";

// Substring test: a code matches wherever it appears in the answer, so "x err-007 y" counts as
// "err-007".
bool contains(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

// Turns page text into a number, giving 0 when stoi throws: "" and "abc" give 0, "2x" gives 2.
int toInt(const std::string& text)
{
    try {
        return std::stoi(text);
    } catch (...) {
        return 0;
    }
}

}  // namespace

CSignup::CSignup(HtmlPage& page, WindowShell& shell, AccountService& service, Profile& profile, InfoDialog infoDialog)
    : m_page(page), m_shell(shell), m_service(service), m_profile(profile), m_infoDialog(std::move(infoDialog))
{
}

void CSignup::pageLoaded()
{
    m_loaded = true;
    // The page offers the set-up on this machine when there is no service to sign up with.
    m_page.call("setServiceConfigured", {m_service.configured() ? "1" : "0"});
    m_page.call("showStep", {std::to_string(m_step)});
}

void CSignup::clicked(const std::string& elementId)
{
    // Buttons of a page still loading, or of a wizard that has ended, do nothing.
    if (!m_loaded || m_finished)
        return;
    handle(elementId);
    // The page shows the step after every button, also when the step stays.
    if (!m_finished)
        m_page.call("showStep", {std::to_string(m_step)});
}

void CSignup::handle(const std::string& elementId)
{
    // Both path buttons act only on the choice step. Without a configured service, either one
    // shows a notice and sends the user to the local set-up; otherwise BtnSignup goes to step 1
    // and BtnReConfig to step 5.
    if (elementId == "BtnSignup" || elementId == "BtnReConfig") {
        if (m_step != 0)
            return;
        if (!m_service.configured()) {
            m_shell.message(text::kNoAccountService, WindowShell::Icon::Information);
            goTo(kLocalSetupStep);
            return;
        }
        goTo(elementId == "BtnSignup" ? 1 : 5);
    } else if (elementId == "BtnLocalSetup") {
        if (m_step == 0)
            goTo(kLocalSetupStep);
    } else if (elementId == "foot_right_img") {
        next();
    } else if (elementId == "foot_left_img") {
        back();
    } else if ((elementId == "BtnLaunch" && m_step == 4) || (elementId == "BtnLaunch2" && m_step == 6)) {
        finish(kSucceeded);
    }
}

// The forward button. Steps 0, 4 and 6 have no next step and do nothing, and the steps that call
// the service stay where they are when they fail.
void CSignup::next()
{
    switch (m_step) {
    case 1:
        goTo(2);
        break;
    case 2:
        sendMailCheck();
        break;
    case 3:
        registerAccount();
        break;
    case 5:
        logIn();
        break;
    case kLocalSetupStep:
        setUpLocally();
        break;
    default:
        break;
    }
}

// The back button. Steps 0 and 1 ask before ending, steps 2, 3, 5 and 7 call the page's
// backtoStart and then step back, and steps 4 and 6 end as kCancelled without asking.
void CSignup::back()
{
    switch (m_step) {
    case 0:
    case 1:
        if (m_shell.message(text::kSignupQuit, WindowShell::Icon::Question, WindowShell::Buttons::YesNo)
            == WindowShell::Answer::Yes)
            finish(kCancelled);
        break;
    case 2:
        m_page.call("backtoStart");
        goTo(1);
        break;
    case 3:
        m_page.call("backtoStart");
        goTo(2);
        break;
    case 5:
    case kLocalSetupStep:
        m_page.call("backtoStart");
        goTo(0);
        break;
    case 4:
    case 6:
        finish(kCancelled);
        break;
    default:
        break;
    }
}

// The page judges its own form and keeps the verdict in "form_valid"; anything other than a
// nonzero number counts as invalid, and the step then stays without a message.
bool CSignup::formValid()
{
    return toInt(m_page.value("form_valid")) != 0;
}

// The answer is checked in order: empty means the mail could not be sent, then the error codes.
// Any other text counts as success and is kept as the registration address that step 3 sends back.
void CSignup::sendMailCheck()
{
    if (!formValid())
        return;
    const std::string mail = m_page.value("TextMailAddressCheck");
    const std::string answer = m_service.checkMail(mail, kSuffix);
    const char* failure = nullptr;
    if (answer.empty())
        failure = text::kMailSendFailed;
    else if (contains(answer, "err-001"))
        failure = text::kMailMissing;
    else if (contains(answer, "err-002") || contains(answer, "err-003") || contains(answer, "err-004")
             || contains(answer, "err-005") || contains(answer, "err-006"))
        failure = text::kMailInvalid;
    else if (contains(answer, "err-007"))
        failure = text::kMailTaken;
    if (failure) {
        m_shell.message(failure, WindowShell::Icon::Error);
        return;
    }
    m_registrationUrl = answer;
    m_infoDialog(toInt(m_page.value("is_dti")));
    m_mail = mail;
    goTo(3);
}

void CSignup::registerAccount()
{
    if (!formValid())
        return;
    const std::string password = m_page.value("PasswordSignupPassword");
    const std::string key = m_page.value("TextSignupKey");
    const std::string answer = m_service.registerWithKey(m_registrationUrl, m_mail, password, key, kSuffix);
    if (answer.empty()) {
        m_shell.message(text::kSignupFailed, WindowShell::Icon::Error);
        return;
    }
    // Error codes are tested before "session-expire"; they keep step 3 so the key or password can
    // be typed again.
    const char* failure = contains(answer, "err-100")   ? text::kWrongKey
                          : contains(answer, "err-101") ? text::kKeyOrPasswordMissing
                          : contains(answer, "err-102") ? text::kSignupFailed
                                                        : nullptr;
    if (failure) {
        m_shell.message(failure, WindowShell::Icon::Error);
        m_page.call("backtoStart");
        return;
    }
    // An expired key resets the page's steps and returns to step 2, so a new mail can be asked
    // for.
    if (contains(answer, "session-expire")) {
        m_shell.message(text::kKeyExpired, WindowShell::Icon::Error);
        m_page.call("initStep");
        goTo(2);
        return;
    }
    auto values = parseAnswer(answer, true);
    m_page.setValue("span_mail_address", m_mail);
    m_page.setValue("span_password", password);
    // The sign-up password is stored both as the account password and as the relay password; at
    // log-in, the relay password comes from the answer's "password" value instead.
    storeAccount(m_mail, password, values["vnhost"], values["brk"], values["egid"], password);
    goTo(4);
}

void CSignup::logIn()
{
    if (!formValid())
        return;
    const std::string mail = m_page.value("TextReConfigMailAddress");
    const std::string password = m_page.value("PasswordReConfigPassword");
    const std::string answer = m_service.logIn(mail, password, kSuffix);
    if (answer.empty()) {
        m_shell.message(text::kSignupFailed, WindowShell::Icon::Error);
        return;
    }
    if (contains(answer, "err")) {
        m_shell.message(text::kLogInFailed, WindowShell::Icon::Error);
        m_page.call("backtoStart");
        return;
    }
    auto values = parseAnswer(answer, false);
    storeAccount(mail, password, values["vnhost"], values["brk"], values["egid"], values["password"]);
    goTo(6);
}

// This form is not checked through "form_valid"; all three fields only need to be non-empty.
void CSignup::setUpLocally()
{
    const std::string mail = m_page.value("TextLocalMailAddress");
    const std::string password = m_page.value("PasswordLocalPassword");
    const std::string nodeName = m_page.value("TextLocalNodeName");
    if (mail.empty() || password.empty() || nodeName.empty()) {
        m_shell.message(text::kLocalSetupIncomplete, WindowShell::Icon::Error);
        return;
    }
    // Without a relay the node is reached on its own network; any relay settings stay as
    // they are, as when they are set by hand.
    storeAccount(mail, password, nodeName, m_profile.broker, m_profile.relayAccount, m_profile.relayPassword);
    goTo(6);
}

// Writes the profile and tells the page the account. A failed save is reported, but the caller
// still moves on to its next step.
void CSignup::storeAccount(const std::string& mail, const std::string& password, const std::string& nodeName,
                           const std::string& broker, const std::string& relayAccount,
                           const std::string& relayPassword)
{
    m_profile.account = mail;
    m_profile.password = password;
    m_profile.nodeName = nodeName;
    m_profile.broker = broker;
    m_profile.relayAccount = relayAccount;
    m_profile.relayPassword = relayPassword;
    m_page.call("setAccount", {mail, password, nodeName});
    m_page.setValue("span_nodename", nodeName);
    if (!m_profile.save())
        m_shell.message("設定を保存できませんでした: " + m_profile.profilePath, WindowShell::Icon::Error);
}

// Only records the step; the page learns it when clicked calls showStep after handling.
void CSignup::goTo(int step)
{
    m_step = step;
}

// The result is set before the window closes, because runSignup reads result() once the window's
// run returns; m_finished then stops clicked from handling buttons or calling showStep.
void CSignup::finish(int result)
{
    m_result = result;
    m_finished = true;
    m_shell.closeWindow();
}

}  // namespace velmora::ui
