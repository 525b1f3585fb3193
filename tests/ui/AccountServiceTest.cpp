/*
 * Drives the signup wizard and the account client against a reference account service, started
 * once for the suite, and checks what ends up in the profile. Each test gets a fresh temporary
 * folder for its profile file, a FakePage whose values map stands in for the form fields, and a
 * FakeShell that records every message box. The wizard is moved on only by clicked() calls, so
 * each field value is put in place before the click meant to consume it. Saved results are checked
 * by loading the profile file again.
 */
#include "core/Profile.h"
#include "support/TestSupport.h"
#include "ui/AccountClient.h"
#include "ui/CSignup.h"
#include "ui/FakeWindow.h"
#include "ui/ReferenceAccountService.h"
#include "ui/UiTexts.h"

namespace velmora::testing {
namespace {

using ui::CSignup;

class AccountServiceTest : public ::testing::Test {
protected:
    // One service is shared by every test of the suite, so an address signed up in one test stays
    // taken for the rest of the run.
    static void SetUpTestSuite() { service = new ReferenceAccountService(); }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }

    // The profile file lies inside this test's own TempDir, so every test starts with no saved
    // profile.
    AccountServiceTest() { profile.profilePath = dir.file("profile.ini"); }

    // Loads the profile file into a new object, so the checks see what was written to disk rather
    // than the in-memory copy.
    Profile savedProfile() const
    {
        Profile saved;
        saved.profilePath = profile.profilePath;
        saved.load();
        return saved;
    }

    static ReferenceAccountService* service;
    TempDir dir;
    Profile profile;
    FakePage page;
    FakeShell shell;
};

ReferenceAccountService* AccountServiceTest::service = nullptr;

TEST_F(AccountServiceTest, WizardSignsUpAndLogsInAgainstTheService)
{
    // Handing over the reference service's CA file lets its certificate verify; the second test
    // leaves it out to see the failure.
    ui::AccountClient client(service->baseUrl(), ReferenceAccountService::caFile());
    const std::string mail = "new.user@example.com";
    // "&", "=" and a blank reach the service as one value.
    const std::string password = "p&ss=w rd";
    std::vector<int> infoShown;
    {
        // The callback gets the is_dti value each time the info is shown; infoShown records every
        // call so the test can expect exactly one call, with 0.
        CSignup wizard(page, shell, client, profile, [&](int isDti) { infoShown.push_back(isDti); });
        wizard.pageLoaded();
        page.values["form_valid"] = "1";
        page.values["is_dti"] = "0";
        wizard.clicked("BtnSignup");
        wizard.clicked("foot_right_img");
        page.values["TextMailAddressCheck"] = mail;
        wizard.clicked("foot_right_img");
        // On a wrong step the last message box text is printed to explain why.
        ASSERT_EQ(wizard.step(), 3) << (shell.messages.empty() ? "" : shell.messages.back());
        EXPECT_EQ(infoShown, std::vector<int>{0});

        page.values["PasswordSignupPassword"] = password;
        // A wrong key keeps the wizard on step 3 and shows kWrongKey.
        page.values["TextSignupKey"] = "KEY-WRONG";
        wizard.clicked("foot_right_img");
        EXPECT_EQ(shell.messages.back(), ui::text::kWrongKey);
        EXPECT_EQ(wizard.step(), 3);

        page.values["PasswordSignupPassword"] = password;
        // mailedKey gives the key the service produced for this address, so this retry must
        // succeed.
        page.values["TextSignupKey"] = service->mailedKey(mail);
        wizard.clicked("foot_right_img");
        ASSERT_EQ(wizard.step(), 4) << shell.messages.back();
        wizard.clicked("BtnLaunch");
        EXPECT_EQ(wizard.result(), CSignup::kSucceeded);
    }
    Profile saved = savedProfile();
    EXPECT_EQ(saved.account, mail);
    EXPECT_EQ(saved.password, password);
    EXPECT_EQ(saved.nodeName, "new-user");
    EXPECT_EQ(saved.broker, "relay.example:443");
    EXPECT_EQ(saved.relayAccount, "relay-new-user");

    // The same address cannot sign up twice.
    {
        // Only the messages are cleared: page.values still holds form_valid and the address from
        // the first run, so the same address is sent again without being set.
        shell.messages.clear();
        CSignup wizard(page, shell, client, profile, [](int) {});
        wizard.pageLoaded();
        wizard.clicked("BtnSignup");
        wizard.clicked("foot_right_img");
        wizard.clicked("foot_right_img");
        EXPECT_EQ(shell.messages, std::vector<std::string>{ui::text::kMailTaken});
    }

    // Re-configuration logs in with the account just made.
    Profile fresh;
    // A second profile file starts empty, so everything the re-configuration fills in must come
    // from the login.
    fresh.profilePath = dir.file("other.ini");
    CSignup wizard(page, shell, client, fresh, [](int) {});
    wizard.pageLoaded();
    wizard.clicked("BtnReConfig");
    page.values["TextReConfigMailAddress"] = mail;
    page.values["PasswordReConfigPassword"] = "not it";
    shell.messages.clear();
    wizard.clicked("foot_right_img");
    // A wrong password gives kLogInFailed and no other message.
    EXPECT_EQ(shell.messages, std::vector<std::string>{ui::text::kLogInFailed});
    page.values["PasswordReConfigPassword"] = password;
    wizard.clicked("foot_right_img");
    // Step 6 follows a successful login; the relay password and node name are checked on the
    // in-memory profile.
    ASSERT_EQ(wizard.step(), 6);
    EXPECT_EQ(fresh.relayPassword, "relay-secret");
    EXPECT_EQ(fresh.nodeName, "new-user");

    // The main window's account changes go to the same service.
    EXPECT_EQ(client.changeNodeName(mail, password, "renamed", "win"), "ok");
    // Answers are the service's raw codes: "ok", or "err-301" when the current password is wrong.
    EXPECT_EQ(client.changePassword(mail, "wrong", "x", "win"), "err-301");
    EXPECT_EQ(client.changePassword(mail, password, "next & last", "win"), "ok");
    // The password changed on the line before is the one that works from here on.
    EXPECT_EQ(client.changeLocation(mail, "next & last", "US", "win"), "ok");
    // An empty client tag gets an answer starting with "err-900".
    EXPECT_EQ(client.logIn(mail, "next & last", "").find("err-900"), 0u) << "the client tag is required";
}

TEST_F(AccountServiceTest, UnverifiedCertificateIsAFailedRequest)
{
    // The system's store does not hold the test CA: the request fails as if unreachable.
    ui::AccountClient client(service->baseUrl());
    CSignup wizard(page, shell, client, profile, [](int) {});
    wizard.pageLoaded();
    page.values["form_valid"] = "1";
    wizard.clicked("BtnSignup");
    wizard.clicked("foot_right_img");
    page.values["TextMailAddressCheck"] = "someone@example.com";
    wizard.clicked("foot_right_img");
    // The failed request shows kMailSendFailed and the wizard stays on step 2.
    EXPECT_EQ(shell.messages, std::vector<std::string>{ui::text::kMailSendFailed});
    EXPECT_EQ(wizard.step(), 2);

    // Nothing listens on port 1 of the loopback address, so the login comes back as an empty
    // answer.
    EXPECT_EQ(ui::AccountClient("https://127.0.0.1:1", ReferenceAccountService::caFile()).logIn("a", "b", "win"), "");
}

}  // namespace
}  // namespace velmora::testing
