/*
 * Tests the sign-up wizard CSignup through a fake page, shell and account service. Each test sets
 * page values and canned service answers keyed by command name ("mchk", "regist", "getegid"),
 * clicks element ids, and then checks the wizard's step, the messages the shell showed, the calls
 * made on the page and the profile written to a temporary file. The fixture builds a loaded wizard
 * with startOver and walks it forward with reach. The form encoding and answer parsing helpers are
 * tested on their own first.
 */
#include "core/Profile.h"
#include "support/TestSupport.h"
#include "ui/AccountClient.h"
#include "ui/CSignup.h"
#include "ui/FakeAccountService.h"
#include "ui/FakeWindow.h"
#include "ui/UiTexts.h"

namespace velmora::testing {
namespace {

using ui::CSignup;
using ui::WindowShell;

TEST(AccountForm, ValuesAreEncodedWhole)
{
    // Each value is encoded whole: "+" becomes %2B, a space becomes "+", and "&" and "=" are
    // escaped so they cannot split fields. "あ" becomes its three UTF-8 bytes %E3%81%82.
    EXPECT_EQ(ui::encodeForm({{"mail_addr", "a+b@example.com"}, {"password", "p&ss=w rd/あ"}, {"suffix", "win"}}),
              "mail_addr=a%2Bb%40example.com&password=p%26ss%3Dw+rd%2F%E3%81%82&suffix=win");
    // An empty value still gives "key=", and the unreserved characters pass unchanged.
    EXPECT_EQ(ui::encodeForm({{"key", ""}, {"safe", "Az09-._~"}}), "key=&safe=Az09-._~");
}

TEST(AccountForm, AnswerLinesNeedAKeyAndTheFirstOneWins)
{
    // Lines without "=" or with an empty key are dropped, the "\r" before "\n" is not kept, the
    // second vnhost loses to the first, and "egid=a=b" splits at the first "=" only.
    const std::string answer = "no equals sign\n=no key\nvnhost=my%20node\r\nvnhost=second\negid=a=b\nbrk=\n";
    const auto decoded = ui::parseAnswer(answer, true);
    EXPECT_EQ(decoded, (std::map<std::string, std::string>{{"vnhost", "my node"}, {"egid", "a=b"}, {"brk", ""}}));
    // With decoding off the value keeps its percent escapes.
    EXPECT_EQ(ui::parseAnswer(answer, false).at("vnhost"), "my%20node");
}

class SignupTest : public ::testing::Test {
protected:
    SignupTest()
    {
        profile.profilePath = dir.file("profile.ini");
        // The wizard ignores clicks until pageLoaded has run, so every test starts from a loaded
        // wizard.
        startOver();
    }

    void startOver()
    {
        // The info callback records the isDti flag it is given, so tests can see when the key
        // notice would have been shown.
        wizard = std::make_unique<CSignup>(page, shell, service, profile,
                                           [this](int isDti) { infoShown.push_back(isDti); });
        wizard->pageLoaded();
        // Clears what pageLoaded did, so tests see only the calls and messages their own clicks
        // cause.
        page.calls.clear();
        shell.messages.clear();
    }

    // Walks to the step with the page's own checks passing.
    void reach(int step)
    {
        // Stands in for the page's own form checks, which the wizard consults before it sends
        // anything.
        page.values["form_valid"] = "1";
        // Step 5 is the log-in path for an existing account, entered from the start page rather
        // than through sign-up.
        if (step == 5) {
            wizard->clicked("BtnReConfig");
            return;
        }
        // BtnSignup leads to step 1 and the right footer button to step 2. Step 3 also needs a
        // mail address and a mail-check answer that is a URL.
        wizard->clicked("BtnSignup");
        if (step >= 2)
            wizard->clicked("foot_right_img");
        if (step >= 3) {
            page.values["TextMailAddressCheck"] = "me@example.com";
            service.answers["mchk"] = "https://accounts.example/regist.jsp";
            wizard->clicked("foot_right_img");
        }
        // An ASSERT in this void helper only leaves the helper, so the calling test goes on and
        // reports its own failures.
        ASSERT_EQ(wizard->step(), step);
        page.calls.clear();
        shell.messages.clear();
    }

    // Reads the profile back from its file, so the checks see what was written to disk and not the
    // in-memory object.
    Profile savedProfile() const
    {
        Profile saved;
        saved.profilePath = profile.profilePath;
        saved.load();
        return saved;
    }

    TempDir dir;
    Profile profile;
    FakePage page;
    FakeShell shell;
    FakeAccountService service;
    std::vector<int> infoShown;
    std::unique_ptr<CSignup> wizard;
};

TEST_F(SignupTest, MailCheckErrorsStayOnTheStep)
{
    // An empty answer means the mail could not be sent. err-002 and err-005 share one message.
    const std::pair<std::string, const char*> cases[] = {
        {"", ui::text::kMailSendFailed},     {"err-001", ui::text::kMailMissing},
        {"err-002", ui::text::kMailInvalid}, {"err-005", ui::text::kMailInvalid},
        {"err-007", ui::text::kMailTaken},
    };
    reach(2);
    for (const auto& [answer, message] : cases) {
        shell.messages.clear();
        service.answers["mchk"] = answer;
        wizard->clicked("foot_right_img");
        EXPECT_EQ(shell.messages, std::vector<std::string>{message}) << answer;
        // Every failure keeps the wizard on step 2 so the user can correct the address.
        EXPECT_EQ(wizard->step(), 2);
    }
    // The key notice appears only after a successful mail check.
    EXPECT_TRUE(infoShown.empty());
}

TEST_F(SignupTest, InvalidFormSendsNothing)
{
    reach(2);
    page.values["form_valid"] = "0";
    wizard->clicked("foot_right_img");
    // With the page's checks failing, no request reaches the service.
    EXPECT_TRUE(service.sent.empty());
    EXPECT_EQ(wizard->step(), 2);
}

TEST_F(SignupTest, RegistrationErrors)
{
    struct Case {
        std::string answer;
        const char* message;
        bool backToStart;
        int step;
    };
    // backToStart says whether the page's backtoStart is called. Only session-expire goes back to
    // step 2, which also calls initStep.
    const Case cases[] = {
        {"", ui::text::kSignupFailed, false, 3},
        {"err-100", ui::text::kWrongKey, true, 3},
        {"err-101", ui::text::kKeyOrPasswordMissing, true, 3},
        {"err-102", ui::text::kSignupFailed, true, 3},
        {"session-expire", ui::text::kKeyExpired, false, 2},
    };
    for (const Case& c : cases) {
        reach(3);
        service.answers["regist"] = c.answer;
        wizard->clicked("foot_right_img");
        EXPECT_EQ(shell.messages, std::vector<std::string>{c.message}) << c.answer;
        EXPECT_EQ(page.callsOf("backtoStart").size(), c.backToStart ? 1u : 0u) << c.answer;
        EXPECT_EQ(page.callsOf("initStep").size(), c.step == 2 ? 1u : 0u) << c.answer;
        EXPECT_EQ(wizard->step(), c.step) << c.answer;
        EXPECT_EQ(savedProfile().account, "") << "nothing is written before success";
        // A fresh wizard for each case, because some cases leave it on a different step.
        startOver();
    }
}

TEST_F(SignupTest, RegistrationStoresTheAccountAndGoesToStep4)
{
    reach(2);
    page.values["is_dti"] = "1";
    service.answers["mchk"] = "https://accounts.example/regist.jsp";
    page.values["TextMailAddressCheck"] = "me@example.com";
    wizard->clicked("foot_right_img");
    // The page's is_dti value "1" reaches the info callback as 1.
    EXPECT_EQ(infoShown, std::vector<int>{1});
    ASSERT_EQ(wizard->step(), 3);

    page.values["PasswordSignupPassword"] = "p&ss word";
    page.values["TextSignupKey"] = "KEY1";
    // The malformed lines are skipped, and the vnhost value is percent-decoded.
    service.answers["regist"] = "vnhost=my%20node\n=ignored\nnothing\negid=relay-me\nbrk=relay.example:443\n";
    wizard->clicked("foot_right_img");
    ASSERT_EQ(wizard->step(), 4);
    // The request sends the URL from the mail-check answer, the address, the password, the key and
    // "win", in that order.
    EXPECT_EQ(service.sent.back().second,
              (std::vector<std::string>{"https://accounts.example/regist.jsp", "me@example.com", "p&ss word", "KEY1",
                                        "win"}));
    EXPECT_EQ(page.callsOf("setAccount").front(), (std::vector<std::string>{"me@example.com", "p&ss word", "my node"}));
    const Profile saved = savedProfile();
    EXPECT_EQ(saved.account, "me@example.com");
    EXPECT_EQ(saved.password, "p&ss word");
    EXPECT_EQ(saved.nodeName, "my node");
    EXPECT_EQ(saved.broker, "relay.example:443");
    EXPECT_EQ(saved.relayAccount, "relay-me");
    // The answer has no password line, so the relay password is the account password.
    EXPECT_EQ(saved.relayPassword, "p&ss word");

    wizard->clicked("BtnLaunch2");  // the other step's button does nothing
    EXPECT_FALSE(wizard->finished());
    // Step 4 finishes only through BtnLaunch, and finishing closes the shell.
    wizard->clicked("BtnLaunch");
    EXPECT_TRUE(wizard->finished());
    EXPECT_EQ(wizard->result(), CSignup::kSucceeded);
    EXPECT_TRUE(shell.closed);
}

TEST_F(SignupTest, LogInWithAnExistingAccount)
{
    reach(5);
    page.values["TextReConfigMailAddress"] = "me@example.com";
    page.values["PasswordReConfigPassword"] = "secret";
    // err-201 shows the log-in error, calls backtoStart and keeps the wizard on step 5.
    service.answers["getegid"] = "err-201";
    wizard->clicked("foot_right_img");
    EXPECT_EQ(shell.messages, std::vector<std::string>{ui::text::kLogInFailed});
    EXPECT_EQ(page.callsOf("backtoStart").size(), 1u);
    EXPECT_EQ(wizard->step(), 5);

    service.answers["getegid"] = "vnhost=my%20node\negid=relay-me\nbrk=relay.example:443\npassword=relay-secret\n";
    wizard->clicked("foot_right_img");
    ASSERT_EQ(wizard->step(), 6);
    const Profile saved = savedProfile();
    // Unlike registration, the log-in answer is not decoded, and the relay password comes from its
    // password line.
    EXPECT_EQ(saved.nodeName, "my%20node") << "log-in answers are taken without decoding";
    EXPECT_EQ(saved.password, "secret");
    EXPECT_EQ(saved.relayPassword, "relay-secret");
    // Step 6 finishes through BtnLaunch2.
    wizard->clicked("BtnLaunch2");
    EXPECT_EQ(wizard->result(), CSignup::kSucceeded);
}

TEST_F(SignupTest, BackButtonOnEachStep)
{
    // Step 1 asks; No stays, Yes cancels.
    reach(1);
    // The shell answers its question from this queue. No keeps the wizard on step 1.
    shell.answers = {WindowShell::Answer::No};
    wizard->clicked("foot_left_img");
    EXPECT_EQ(shell.messages, std::vector<std::string>{ui::text::kSignupQuit});
    EXPECT_EQ(wizard->step(), 1);
    EXPECT_FALSE(wizard->finished());

    // Going back from step 3 and from step 2 each calls backtoStart once, which gives the count of
    // 2 checked below.
    const std::pair<int, int> steps[] = {{3, 2}, {2, 1}};
    reach(3);
    for (const auto& [from, to] : steps) {
        ASSERT_EQ(wizard->step(), from);
        wizard->clicked("foot_left_img");
        EXPECT_EQ(wizard->step(), to);
    }
    EXPECT_EQ(page.callsOf("backtoStart").size(), 2u);

    // Yes on step 1 ends the wizard as cancelled.
    shell.answers = {WindowShell::Answer::Yes};
    wizard->clicked("foot_left_img");
    EXPECT_TRUE(wizard->finished());
    EXPECT_EQ(wizard->result(), CSignup::kCancelled);
    wizard->clicked("foot_right_img");  // an ended wizard takes no more clicks
    // After the wizard has ended, the click changes nothing and the step stays 1.
    EXPECT_EQ(wizard->step(), 1);
}

TEST_F(SignupTest, ButtonsWaitForThePage)
{
    FakePage freshPage;
    // An empty callback is passed because no step here reaches the notice.
    CSignup fresh(freshPage, shell, service, profile, {});
    fresh.clicked("BtnSignup");
    // pageLoaded has not run yet, so the click is ignored and nothing is called on the page.
    EXPECT_EQ(fresh.step(), 0);
    EXPECT_TRUE(freshPage.calls.empty());
    fresh.pageLoaded();
    fresh.clicked("BtnSignup");
    EXPECT_EQ(fresh.step(), 1);
    EXPECT_EQ(freshPage.callsOf("showStep").back(), std::vector<std::string>{"1"});
}

TEST_F(SignupTest, WithoutAServiceTheAccountIsSetUpLocally)
{
    // With no service configured, the page is told "0", and BtnSignup shows a message and goes to
    // the local set-up step.
    service.isConfigured = false;
    FakePage localPage;
    CSignup local(localPage, shell, service, profile, {});
    local.pageLoaded();
    EXPECT_EQ(localPage.callsOf("setServiceConfigured").front(), std::vector<std::string>{"0"});
    local.clicked("BtnSignup");
    EXPECT_EQ(shell.messages, std::vector<std::string>{ui::text::kNoAccountService});
    ASSERT_EQ(local.step(), CSignup::kLocalSetupStep);

    localPage.values["TextLocalMailAddress"] = "me@example.com";
    localPage.values["PasswordLocalPassword"] = "secret";
    local.clicked("foot_right_img");
    // Without a node name the set-up is incomplete, and the wizard stays on its step.
    EXPECT_EQ(shell.messages.back(), ui::text::kLocalSetupIncomplete);
    EXPECT_EQ(local.step(), CSignup::kLocalSetupStep);

    localPage.values["TextLocalNodeName"] = "mynode";
    local.clicked("foot_right_img");
    ASSERT_EQ(local.step(), 6);
    // The local set-up writes the profile without sending any request.
    EXPECT_TRUE(service.sent.empty());
    const Profile saved = savedProfile();
    EXPECT_EQ(saved.account, "me@example.com");
    EXPECT_EQ(saved.password, "secret");
    EXPECT_EQ(saved.nodeName, "mynode");
    local.clicked("BtnLaunch2");
    EXPECT_EQ(local.result(), CSignup::kSucceeded);
}

}  // namespace
}  // namespace velmora::testing
